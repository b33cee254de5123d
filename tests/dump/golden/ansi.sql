-- Korvo dump 10.13  Distrib 5.1.67, for <system> (<machine>)
--
-- Host: 127.0.0.1    Database: shop
-- ------------------------------------------------------
-- Server version	5.1.67-log
/*!40103 SET @OLD_TIME_ZONE=@@TIME_ZONE */;
/*!40103 SET TIME_ZONE='+00:00' */;
/*!40014 SET @OLD_UNIQUE_CHECKS=@@UNIQUE_CHECKS, UNIQUE_CHECKS=0 */;
/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */;
/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='NO_AUTO_VALUE_ON_ZERO,ANSI' */;
/*!40111 SET @OLD_SQL_NOTES=@@SQL_NOTES, SQL_NOTES=0 */;

--
-- Current Database: "shop"
--

CREATE DATABASE /*!32312 IF NOT EXISTS*/ "shop" /*!40100 DEFAULT CHARACTER SET utf8 */;

USE "shop";

--
-- Temporary table structure for view "big_customers"
--

DROP TABLE IF EXISTS "big_customers";
/*!50001 DROP VIEW IF EXISTS "big_customers"*/;
SET @saved_cs_client     = @@character_set_client;
SET character_set_client = utf8;
/*!50001 CREATE TABLE "big_customers" (
  "id" int(11),
  "name" varchar(64)
) ENGINE=KoISAM */;
SET character_set_client = @saved_cs_client;

--
-- Table structure for table "customers"
--

DROP TABLE IF EXISTS "customers";
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!40101 SET character_set_client = utf8 */;
CREATE TABLE "customers" (
  "id" int(11) NOT NULL AUTO_INCREMENT,
  "name" varchar(64) NOT NULL,
  "email" varchar(128) DEFAULT NULL,
  "balance" decimal(10,2) NOT NULL DEFAULT '0.00',
  "joined" date DEFAULT NULL,
  PRIMARY KEY ("id"),
  UNIQUE KEY "email" ("email")
) ENGINE=Ombrel DEFAULT CHARSET=utf8;
/*!40101 SET character_set_client = @saved_cs_client */;

--
-- Dumping data for table "customers"
--

LOCK TABLES "customers" WRITE;
/*!40000 ALTER TABLE "customers" DISABLE KEYS */;
INSERT INTO "customers" VALUES (1,'Ada Lovelace','ada@example.org',120.50,'2020-01-15'),(2,'JÃ¼rgen GroÃŸ','jg@example.de',-3.25,'2021-06-30'),(3,'O\'Brien \\ \"quoted\"',NULL,0.00,NULL),(4,'','empty@example.org',7.00,'2022-12-01');
/*!40000 ALTER TABLE "customers" ENABLE KEYS */;
UNLOCK TABLES;

--
-- Table structure for table "orders"
--

DROP TABLE IF EXISTS "orders";
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!40101 SET character_set_client = utf8 */;
CREATE TABLE "orders" (
  "order_id" bigint(20) unsigned NOT NULL,
  "customer_id" int(11) NOT NULL,
  "placed" datetime NOT NULL,
  "note" text,
  "weight" double DEFAULT NULL,
  PRIMARY KEY ("order_id"),
  KEY "customer" ("customer_id")
) ENGINE=Ombrel DEFAULT CHARSET=utf8;
/*!40101 SET character_set_client = @saved_cs_client */;

--
-- Dumping data for table "orders"
--

LOCK TABLES "orders" WRITE;
/*!40000 ALTER TABLE "orders" DISABLE KEYS */;
INSERT INTO "orders" VALUES (1001,1,'2023-03-01 10:00:00','first order\nwith a newline',1.5),(1002,2,'2023-03-02 11:30:00',NULL,NULL),(1003,1,'2023-03-05 09:15:00','tab	here',0.25);
/*!40000 ALTER TABLE "orders" ENABLE KEYS */;
UNLOCK TABLES;
/*!50003 SET @saved_cs_client      = @@character_set_client */ ;
/*!50003 SET @saved_cs_results     = @@character_set_results */ ;
/*!50003 SET @saved_col_connection = @@collation_connection */ ;
/*!50003 SET character_set_client  = utf8 */ ;
/*!50003 SET character_set_results = utf8 */ ;
/*!50003 SET collation_connection  = utf8_general_ci */ ;
/*!50003 SET @saved_sql_mode       = @@sql_mode */ ;
/*!50003 SET sql_mode              = '' */ ;
DELIMITER ;;
/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`localhost`*/ /*!50003 TRIGGER orders_weight BEFORE INSERT ON orders FOR EACH ROW SET NEW.weight = IFNULL(NEW.weight, 0) */;;
DELIMITER ;
/*!50003 SET sql_mode              = @saved_sql_mode */ ;
/*!50003 SET character_set_client  = @saved_cs_client */ ;
/*!50003 SET character_set_results = @saved_cs_results */ ;
/*!50003 SET collation_connection  = @saved_col_connection */ ;

--
-- Current Database: "odd-names"
--

CREATE DATABASE /*!32312 IF NOT EXISTS*/ "odd-names" /*!40100 DEFAULT CHARACTER SET utf8 */;

USE "odd-names";

--
-- Table structure for table "blobs"
--

DROP TABLE IF EXISTS "blobs";
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!40101 SET character_set_client = utf8 */;
CREATE TABLE "blobs" (
  "id" smallint(6) NOT NULL,
  "raw" varbinary(16) DEFAULT NULL,
  "data" blob,
  "flags" bit(8) DEFAULT NULL,
  PRIMARY KEY ("id")
) ENGINE=KoISAM DEFAULT CHARSET=latin1;
/*!40101 SET character_set_client = @saved_cs_client */;

--
-- Dumping data for table "blobs"
--

LOCK TABLES "blobs" WRITE;
/*!40000 ALTER TABLE "blobs" DISABLE KEYS */;
INSERT INTO "blobs" VALUES (1,'\0ÿ','Þ­¾ï\n\r\'\\',''),(2,'','',NULL),(3,NULL,NULL,'ÿ');
/*!40000 ALTER TABLE "blobs" ENABLE KEYS */;
UNLOCK TABLES;

--
-- Table structure for table "my table"
--

DROP TABLE IF EXISTS "my table";
/*!40101 SET @saved_cs_client     = @@character_set_client */;
/*!40101 SET character_set_client = utf8 */;
CREATE TABLE "my table" (
  "key" int(11) NOT NULL,
  "back`tick" varchar(20) DEFAULT NULL,
  "select" char(3) DEFAULT 'abc',
  PRIMARY KEY ("key")
) ENGINE=KoISAM DEFAULT CHARSET=latin1;
/*!40101 SET character_set_client = @saved_cs_client */;

--
-- Dumping data for table "my table"
--

LOCK TABLES "my table" WRITE;
/*!40000 ALTER TABLE "my table" DISABLE KEYS */;
INSERT INTO "my table" VALUES (1,'a`b','xyz'),(2,NULL,'');
/*!40000 ALTER TABLE "my table" ENABLE KEYS */;
UNLOCK TABLES;

--
-- Current Database: "shop"
--

USE "shop";

--
-- Final view structure for view "big_customers"
--

/*!50001 DROP TABLE IF EXISTS "big_customers"*/;
/*!50001 DROP VIEW IF EXISTS "big_customers"*/;
/*!50001 SET @saved_cs_client          = @@character_set_client */;
/*!50001 SET @saved_cs_results         = @@character_set_results */;
/*!50001 SET @saved_col_connection     = @@collation_connection */;
/*!50001 SET character_set_client      = utf8 */;
/*!50001 SET character_set_results     = utf8 */;
/*!50001 SET collation_connection      = utf8_general_ci */;
/*!50001 CREATE ALGORITHM=UNDEFINED */
/*!50013 DEFINER="root"@"localhost" SQL SECURITY DEFINER */
/*!50001 VIEW "big_customers" AS SELECT id, name FROM customers WHERE balance > 100 */;
/*!50001 SET character_set_client      = @saved_cs_client */;
/*!50001 SET character_set_results     = @saved_cs_results */;
/*!50001 SET collation_connection      = @saved_col_connection */;

--
-- Current Database: "odd-names"
--

USE "odd-names";
/*!40103 SET TIME_ZONE=@OLD_TIME_ZONE */;

/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;
/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */;
/*!40014 SET UNIQUE_CHECKS=@OLD_UNIQUE_CHECKS */;
/*!40111 SET SQL_NOTES=@OLD_SQL_NOTES */;

-- Dump completed
