-- A user identifier spelled with the legacy user server becomes its canonical
-- spelling; a legacy row never displaces a canonical row with the same key.
DELETE FROM device_registry
WHERE user_id LIKE '%@legacy.zaravuzu.net'
  AND EXISTS (SELECT 1 FROM device_registry AS canonical WHERE canonical.user_id = substr(device_registry.user_id, 1, length(device_registry.user_id) - 20) || '@u.zaravuzu.net' AND canonical.device_id = device_registry.device_id);
UPDATE device_registry SET user_id = substr(user_id, 1, length(user_id) - 20) || '@u.zaravuzu.net'
WHERE user_id LIKE '%@legacy.zaravuzu.net';
DELETE FROM tc_tokens
WHERE jid LIKE '%@legacy.zaravuzu.net'
  AND EXISTS (SELECT 1 FROM tc_tokens AS canonical WHERE canonical.jid = substr(tc_tokens.jid, 1, length(tc_tokens.jid) - 20) || '@u.zaravuzu.net' AND canonical.device_id = tc_tokens.device_id);
UPDATE tc_tokens SET jid = substr(jid, 1, length(jid) - 20) || '@u.zaravuzu.net'
WHERE jid LIKE '%@legacy.zaravuzu.net';
DELETE FROM sender_key_devices
WHERE device_jid LIKE '%@legacy.zaravuzu.net'
  AND EXISTS (SELECT 1 FROM sender_key_devices AS canonical WHERE canonical.device_jid = substr(sender_key_devices.device_jid, 1, length(sender_key_devices.device_jid) - 20) || '@u.zaravuzu.net' AND canonical.group_jid = sender_key_devices.group_jid AND canonical.device_id = sender_key_devices.device_id);
UPDATE sender_key_devices SET device_jid = substr(device_jid, 1, length(device_jid) - 20) || '@u.zaravuzu.net'
WHERE device_jid LIKE '%@legacy.zaravuzu.net';
DELETE FROM sent_messages
WHERE chat_jid LIKE '%@legacy.zaravuzu.net'
  AND EXISTS (SELECT 1 FROM sent_messages AS canonical WHERE canonical.chat_jid = substr(sent_messages.chat_jid, 1, length(sent_messages.chat_jid) - 20) || '@u.zaravuzu.net' AND canonical.message_id = sent_messages.message_id AND canonical.device_id = sent_messages.device_id);
UPDATE sent_messages SET chat_jid = substr(chat_jid, 1, length(chat_jid) - 20) || '@u.zaravuzu.net'
WHERE chat_jid LIKE '%@legacy.zaravuzu.net';
DELETE FROM msg_secrets
WHERE chat LIKE '%@legacy.zaravuzu.net'
  AND EXISTS (SELECT 1 FROM msg_secrets AS canonical WHERE canonical.chat = substr(msg_secrets.chat, 1, length(msg_secrets.chat) - 20) || '@u.zaravuzu.net' AND canonical.sender = msg_secrets.sender AND canonical.msg_id = msg_secrets.msg_id AND canonical.device_id = msg_secrets.device_id);
UPDATE msg_secrets SET chat = substr(chat, 1, length(chat) - 20) || '@u.zaravuzu.net'
WHERE chat LIKE '%@legacy.zaravuzu.net';
DELETE FROM msg_secrets
WHERE sender LIKE '%@legacy.zaravuzu.net'
  AND EXISTS (SELECT 1 FROM msg_secrets AS canonical WHERE canonical.sender = substr(msg_secrets.sender, 1, length(msg_secrets.sender) - 20) || '@u.zaravuzu.net' AND canonical.chat = msg_secrets.chat AND canonical.msg_id = msg_secrets.msg_id AND canonical.device_id = msg_secrets.device_id);
UPDATE msg_secrets SET sender = substr(sender, 1, length(sender) - 20) || '@u.zaravuzu.net'
WHERE sender LIKE '%@legacy.zaravuzu.net';
DELETE FROM pending_inbound_messages
WHERE chat LIKE '%@legacy.zaravuzu.net'
  AND EXISTS (SELECT 1 FROM pending_inbound_messages AS canonical WHERE canonical.chat = substr(pending_inbound_messages.chat, 1, length(pending_inbound_messages.chat) - 20) || '@u.zaravuzu.net' AND canonical.sender = pending_inbound_messages.sender AND canonical.id = pending_inbound_messages.id AND canonical.device_id = pending_inbound_messages.device_id);
UPDATE pending_inbound_messages SET chat = substr(chat, 1, length(chat) - 20) || '@u.zaravuzu.net'
WHERE chat LIKE '%@legacy.zaravuzu.net';
DELETE FROM pending_inbound_messages
WHERE sender LIKE '%@legacy.zaravuzu.net'
  AND EXISTS (SELECT 1 FROM pending_inbound_messages AS canonical WHERE canonical.sender = substr(pending_inbound_messages.sender, 1, length(pending_inbound_messages.sender) - 20) || '@u.zaravuzu.net' AND canonical.chat = pending_inbound_messages.chat AND canonical.id = pending_inbound_messages.id AND canonical.device_id = pending_inbound_messages.device_id);
UPDATE pending_inbound_messages SET sender = substr(sender, 1, length(sender) - 20) || '@u.zaravuzu.net'
WHERE sender LIKE '%@legacy.zaravuzu.net';
UPDATE device SET pn = substr(pn, 1, length(pn) - 20) || '@u.zaravuzu.net'
WHERE pn LIKE '%@legacy.zaravuzu.net';
