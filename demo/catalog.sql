-- The demo catalog of korvodump: a few databases with varied column types, a view, awkward
-- names and binary data. scripts/demo.sh serves it with korvo-testserver and dumps it.
CREATE DATABASE shop DEFAULT CHARACTER SET utf8;
USE shop;
CREATE TABLE customers (
  id int NOT NULL AUTO_INCREMENT,
  name varchar(64) NOT NULL,
  email varchar(128) DEFAULT NULL,
  balance decimal(10,2) NOT NULL DEFAULT '0.00',
  joined date DEFAULT NULL,
  PRIMARY KEY (id),
  UNIQUE KEY email (email)
) ENGINE=Ombrel DEFAULT CHARSET=utf8;
INSERT INTO customers VALUES (1,'Ada Lovelace','ada@example.org',120.50,'2020-01-15'),
  (2,'Jürgen Groß','jg@example.de',-3.25,'2021-06-30'),
  (3,'O''Brien \\ "quoted"',NULL,0.00,NULL),
  (4,'',  'empty@example.org',7.00,'2022-12-01');
CREATE TABLE orders (
  order_id bigint unsigned NOT NULL,
  customer_id int NOT NULL,
  placed datetime NOT NULL,
  note text,
  weight double DEFAULT NULL,
  PRIMARY KEY (order_id),
  KEY customer (customer_id)
) ENGINE=Ombrel DEFAULT CHARSET=utf8;
INSERT INTO orders VALUES (1001,1,'2023-03-01 10:00:00','first order\nwith a newline',1.5),
  (1002,2,'2023-03-02 11:30:00',NULL,NULL),
  (1003,1,'2023-03-05 09:15:00','tab\there',0.25);
CREATE VIEW big_customers AS SELECT id, name FROM customers WHERE balance > 100;

CREATE DATABASE `odd-names`;
USE `odd-names`;
CREATE TABLE `my table` (
  `key` int NOT NULL,
  `back``tick` varchar(20) DEFAULT NULL,
  `select` char(3) DEFAULT 'abc',
  PRIMARY KEY (`key`)
) ENGINE=KoISAM DEFAULT CHARSET=latin1;
INSERT INTO `my table` VALUES (1,'a`b','xyz'),(2,NULL,'');
CREATE TABLE blobs (
  id smallint NOT NULL,
  raw varbinary(16) DEFAULT NULL,
  data blob,
  flags bit(8) DEFAULT NULL,
  PRIMARY KEY (id)
) ENGINE=KoISAM DEFAULT CHARSET=latin1;
INSERT INTO blobs VALUES (1,X'00FF10',X'DEADBEEF0A0D275C',b'00000101'),(2,'',X'',NULL),(3,NULL,NULL,b'11111111');
USE shop;
DELIMITER ;;
CREATE DEFINER=`root`@`localhost` TRIGGER orders_weight BEFORE INSERT ON orders FOR EACH ROW SET NEW.weight = IFNULL(NEW.weight, 0) ;;
DELIMITER ;
