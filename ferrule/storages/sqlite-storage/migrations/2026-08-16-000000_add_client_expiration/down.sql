ALTER TABLE device DROP COLUMN server_client_expiration;
