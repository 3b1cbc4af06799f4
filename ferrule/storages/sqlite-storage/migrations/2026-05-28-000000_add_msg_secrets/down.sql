DROP TABLE IF EXISTS msg_secrets;
