ALTER TABLE msg_secrets DROP COLUMN created_at;
