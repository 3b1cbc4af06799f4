DROP TABLE IF EXISTS skdm_recipients;
