CREATE INDEX IF NOT EXISTS idx_sender_key_devices_device_jid ON sender_key_devices (device_id, device_jid);
