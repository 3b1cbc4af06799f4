DROP INDEX IF EXISTS idx_base_keys_created;
