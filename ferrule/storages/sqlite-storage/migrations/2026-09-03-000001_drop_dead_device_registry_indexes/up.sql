DROP INDEX IF EXISTS idx_device_registry_timestamp;
DROP INDEX IF EXISTS idx_device_registry_device;
DROP INDEX IF EXISTS idx_device_registry_updated_at;
