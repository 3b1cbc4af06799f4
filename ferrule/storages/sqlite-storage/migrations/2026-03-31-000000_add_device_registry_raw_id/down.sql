CREATE TABLE device_registry_old (
    user_id TEXT NOT NULL,
    devices_json TEXT NOT NULL,
    timestamp INTEGER NOT NULL,
    phash TEXT,
    device_id INTEGER NOT NULL DEFAULT 1,
    updated_at INTEGER NOT NULL DEFAULT (strftime('%s', 'now')),
    PRIMARY KEY (user_id, device_id)
);
INSERT INTO device_registry_old (user_id, devices_json, timestamp, phash, device_id, updated_at)
SELECT user_id, devices_json, timestamp, phash, device_id, updated_at FROM device_registry;
DROP TABLE device_registry;
ALTER TABLE device_registry_old RENAME TO device_registry;
CREATE INDEX IF NOT EXISTS idx_device_registry_timestamp ON device_registry (timestamp);
CREATE INDEX IF NOT EXISTS idx_device_registry_device ON device_registry (device_id);
CREATE INDEX IF NOT EXISTS idx_device_registry_updated_at ON device_registry (updated_at);
