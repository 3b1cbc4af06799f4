DROP TABLE IF EXISTS pending_inbound_messages;
