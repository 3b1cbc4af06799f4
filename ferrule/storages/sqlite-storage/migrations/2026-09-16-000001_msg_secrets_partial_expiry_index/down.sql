DROP INDEX IF EXISTS idx_msg_secrets_expires;
CREATE INDEX idx_msg_secrets_expires ON msg_secrets (device_id, expires_at);
