DROP INDEX IF EXISTS idx_identities_device_id;
DROP INDEX IF EXISTS idx_sessions_device_id;
DROP INDEX IF EXISTS idx_prekeys_device_id;
DROP INDEX IF EXISTS idx_sender_keys_device_id;
