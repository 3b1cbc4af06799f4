DROP INDEX IF EXISTS idx_signed_prekeys_device_id;
DROP INDEX IF EXISTS idx_app_state_keys_device_id;
DROP INDEX IF EXISTS idx_app_state_versions_device_id;
DROP INDEX IF EXISTS idx_app_state_mutation_macs_device_id;
DROP INDEX IF EXISTS idx_base_keys_device;
