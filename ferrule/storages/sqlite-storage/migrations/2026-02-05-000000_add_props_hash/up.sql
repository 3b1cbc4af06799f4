ALTER TABLE device ADD COLUMN props_hash TEXT;
