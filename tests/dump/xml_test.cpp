// The XML document: golden documents compared byte for byte and checked by xmllint, the value
// and definition forms driven directly, and the property that matters most: for any bytes a
// server holds, as values or as definitions, the document stays well formed and a reader gets
// every byte back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "client/xml.h"
#include "tests/dump/dump_runner.h"
#include "tests/support/param_name.h"
#include "tests/support/xml_text.h"

namespace {

using ko_dump_test::dump_run;

// The rows hold markup characters, quotes, binary bytes, NULL beside empty strings, and tab, CR
// and LF, so one dump covers these cases. The procedure's body contains the sequence that ends a
// CDATA section. The golden files and the exact lines searched for in later tests depend on this
// text.
const char *const xml_catalog =
    "CREATE DATABASE x DEFAULT CHARACTER SET utf8; USE x;\n"
    "CREATE TABLE t (id int NOT NULL, d double DEFAULT NULL, s varchar(40) DEFAULT NULL, "
    "b varbinary(10) DEFAULT NULL, PRIMARY KEY (id), KEY s_b (s(5), b)) ENGINE=KoISAM;\n"
    "INSERT INTO t VALUES (1,1.5,'<a&b> it''s \"q\"',X'4142'),(2,NULL,'',X''),"
    "(3,-2,'tab\\there\\r\\nline',NULL);\n"
    "CREATE ALGORITHM=UNDEFINED DEFINER=`root`@`localhost` SQL SECURITY DEFINER VIEW `v` AS "
    "select `t`.`id` AS `id`,`t`.`s` AS `s` from `t`;\n"
    "DELIMITER ;;\n"
    "CREATE DEFINER=`root`@`localhost` TRIGGER tr BEFORE INSERT ON t FOR EACH ROW SET NEW.d = 0;;\n"
    "CREATE DEFINER=`root`@`localhost` FUNCTION f(x int) RETURNS int DETERMINISTIC RETURN x;;\n"
    "CREATE DEFINER=`root`@`localhost` PROCEDURE p() BEGIN\n  SELECT ']]>';\nEND;;\n"
    "CREATE DEFINER=`root`@`localhost` EVENT e ON SCHEDULE EVERY 1 DAY DO SELECT 1;;\n"
    "DELIMITER ;\n";

std::string temp_file(const std::string &dir, const std::string &text) {
  const std::string path = dir + "/doc.xml";
  ko_dump_test::write_file(path, text);
  return path;
}

// xmllint's verdict on a document: empty when well formed, else what it said.
std::string xmllint_errors(const std::string &document) {
  ko_dump_test::temp_dir dir;
  const std::string path = temp_file(dir.path(), document);
  // --noout keeps xmllint from printing the document back. stderr is joined to stdout because
  // popen reads stdout alone and the diagnostics go to stderr.
  const std::string command = "xmllint --noout '" + path + "' 2>&1";
  std::string said;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "xmllint could not be started";
  char buffer[512];
  while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) said += buffer;
  const int status = pclose(pipe);
  // Callers compare the result with an empty string, so a silent failure needs some text or it
  // would pass as well formed.
  if (status != 0 && said.empty()) said = "xmllint failed (is libxml2-utils installed?)";
  return status == 0 ? std::string() : said;
}

struct golden_xml_case {
  const char *name;  // golden/<name>.xml
  std::vector<std::string> args;
  const char *why;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// golden_xml_case.
void PrintTo(const golden_xml_case &c, std::ostream *os) {
  *os << c.name;
}

class GoldenXml : public ::testing::TestWithParam<golden_xml_case> {};

// Dumps database x with the case's options and compares the output with the stored file. xmllint
// judges the output as well, so a golden file regenerated from a malformed document still fails.
TEST_P(GoldenXml, MatchesReviewedDocumentAndIsWellFormed) {
  const golden_xml_case &c = GetParam();
  ko_test::test_server server(ko_dump_test::catalog_from_text(xml_catalog));
  ASSERT_TRUE(server.ok()) << server.error();
  std::vector<std::string> args = {"--xml", "--skip-dump-date", "--no-tablespaces"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  args.insert(args.end(), {"--databases", "x"});
  const dump_run run = ko_dump_test::dump(server, args);
  // Has to stop the test before the update step below, or a failed run would overwrite the golden
  // file.
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string golden = std::string(KO_DUMP_SOURCE_DIR) + "/golden/" + c.name + ".xml";
  // With KO_UPDATE_GOLDEN set, even to an empty value, the file is written first, so the
  // comparison below reads back what was just stored and the changes have to be judged by a
  // person.
  if (std::getenv("KO_UPDATE_GOLDEN") != nullptr) ko_dump_test::write_file(golden, run.out);
  EXPECT_EQ(run.out, ko_dump_test::read_file(golden)) << c.why;
  EXPECT_EQ(xmllint_errors(run.out), "") << c.why;
}

INSTANTIATE_TEST_SUITE_P(
    Xml, GoldenXml,
    ::testing::Values(
        golden_xml_case{"xml_defaults", {}, "structure rows, data rows, the view, the trigger"},
        golden_xml_case{"xml_hex_blob", {"--hex-blob"}, "binary values as xs:hexBinary"},
        golden_xml_case{"xml_no_data", {"--no-data"}, "no table_data elements"},
        golden_xml_case{"xml_compact", {"--compact"}, "the root element even under --compact"},
        golden_xml_case{"xml_stored",
                        {"--routines", "--events", "--comments"},
                        "events and routines with CDATA bodies, XML comments"}),
    ko_test::printed_name());

// ---- a small reader of the dump's documents, as an XML parser sees them

// Line ends as a parser normalises them before anything else.
std::string normalise_line_ends(const std::string &raw) {
  std::string text;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // CR LF and a lone CR both become one LF. A CR written as a character reference is not touched
    // here and comes back in decode, so a writer that left a CR raw would fail the round trip.
    if (raw[i] == '\r') {
      text += '\n';
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      text += raw[i];
    }
  }
  return text;
}

// Text that cannot be decoded gives a marker instead of an exception, so the mismatch shows up in
// the caller's comparison.
std::string decode(const std::string &text, bool attribute) {
  return ko_xml_text::decode(text, attribute).value_or("<not XML text>");
}

std::string from_hex(const std::string &digits) {
  return ko_xml_text::from_hex(digits).value_or("<not hexadecimal>");
}

struct xml_element {
  std::string name;
  std::map<std::string, std::string> attributes;
  std::string text;   // character data directly inside, references decoded
  std::string cdata;  // the CDATA sections, joined
};

// Every element of the document in order, with its own text (nesting is not kept).
std::vector<xml_element> read_elements(const std::string &raw) {
  // The results of find are used unchecked, so the document has to be well formed; the property
  // test asserts xmllint's verdict before it calls this.
  const std::string doc = normalise_line_ends(raw);
  std::vector<xml_element> elements;
  // A stack of indices into elements, innermost last. Pointers would dangle when push_back moves
  // the elements.
  std::vector<std::size_t> open;
  std::size_t i = 0;
  while (i < doc.size()) {
    // The longer openings are tested before the plain angle bracket, which they start with too.
    // Content is copied undecoded and sections are joined: a]] in one section and >b in the next
    // read back as a]]>b.
    if (doc.compare(i, 9, "<![CDATA[") == 0) {
      const std::size_t end = doc.find("]]>", i + 9);
      if (!open.empty()) elements[open.back()].cdata += doc.substr(i + 9, end - i - 9);
      i = end + 3;
    } else if (doc.compare(i, 4, "<!--") == 0) {
      i = doc.find("-->", i) + 3;
    } else if (doc.compare(i, 2, "<?") == 0) {
      i = doc.find("?>", i) + 2;
    } else if (doc.compare(i, 2, "</") == 0) {
      if (!open.empty()) open.pop_back();
      i = doc.find('>', i) + 1;
    } else if (doc[i] == '<') {
      xml_element e;
      std::size_t p = i + 1;
      while (doc[p] != ' ' && doc[p] != '>' && doc[p] != '/') e.name += doc[p++];
      // Reads attributes up to the slash or bracket that ends the tag. Values must be in double
      // quotes right after the equals sign: in name="v" eq is 4, the value starts at eq + 2 = 6
      // and the closing quote is at 7.
      for (;;) {
        while (doc[p] == ' ') ++p;
        if (doc[p] == '/' || doc[p] == '>') break;
        const std::size_t eq = doc.find('=', p);
        const std::string name = doc.substr(p, eq - p);
        const std::size_t close = doc.find('"', eq + 2);
        e.attributes[name] = decode(doc.substr(eq + 2, close - eq - 2), true);
        p = close + 1;
      }
      // An empty element has no closing tag to pop it, so it is recorded but not pushed on the
      // stack.
      const bool empty = doc[p] == '/';
      elements.push_back(e);
      if (!empty) open.push_back(elements.size() - 1);
      i = doc.find('>', p) + 1;
    } else {
      // After the last tag next is npos, which ends the loop, and trailing text is dropped because
      // the stack is empty. Inside an element, runs of text on either side of a child are appended
      // to the same string.
      const std::size_t next = doc.find('<', i);
      if (!open.empty()) elements[open.back()].text += decode(doc.substr(i, next - i), false);
      i = next;
    }
  }
  return elements;
}

// What a reader of the document does to get a value back.
std::string value_of(const xml_element &field) {
  auto type = field.attributes.find("xsi:type");
  if (type != field.attributes.end() && type->second == "xs:hexBinary") return from_hex(field.text);
  return field.text;
}

// And a definition: the hexadecimal attribute, or the CDATA text without the line feed the
// writer puts on either side.
std::string definition_of(const xml_element &program) {
  // The attribute wins when present. Otherwise cdata has to contain both framing line feeds: a
  // body of n bytes arrives as n + 2, and the substr keeps the middle n.
  auto hex = program.attributes.find("definition_hex");
  if (hex != program.attributes.end()) return from_hex(hex->second);
  return program.cdata.substr(1, program.cdata.size() - 2);
}

// A string literal the catalog loader reads back to the same bytes.
std::string sql_literal(const std::string &bytes) {
  // Only the quote and the backslash are escaped; other bytes, zero and line feeds included, go in
  // raw. The text it's becomes 'it\'s'.
  std::string text = "'";
  for (char c : bytes) {
    if (c == '\'' || c == '\\') text += '\\';
    text += c;
  }
  return text + "'";
}

std::string random_bytes(std::mt19937 &random, std::size_t length) {
  std::string bytes;
  for (std::size_t i = 0; i < length; ++i) bytes += static_cast<char>(random() % 256);
  return bytes;
}

// Stores the same 28 values as text, as blobs and inside procedure bodies, dumps them with and
// without --hex-blob, and reads both documents back. Only the recovered bytes are compared, so the
// writer is free to choose text or hexadecimal for a value.
TEST(XmlProperty, AnyBytesComeBackFromAWellFormedDocument) {
  std::mt19937 random(20261218);
  std::vector<std::string> values;
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  values.push_back(all);
  values.emplace_back("plain text");
  // Valid UTF-8 that strains the text form: a CDATA end, markup, and a CR that is lost unless
  // escaped. The next value holds sequences XML does not allow.
  values.emplace_back("\xC3\xA4 \xE2\x82\xAC ]]> \r\n\t<&>\"'");
  values.emplace_back("\xED\xA0\x80 surrogate, \xEF\xBF\xBE noncharacter");
  for (int i = 0; i < 24; ++i) values.push_back(random_bytes(random, 1 + random() % 60));

  std::string catalog =
      "CREATE DATABASE p DEFAULT CHARACTER SET utf8; USE p;\n"
      "CREATE TABLE t (id int NOT NULL, txt text, bin blob, PRIMARY KEY (id)) ENGINE=KoISAM;\n";
  // The row number is the primary key, and the checks below compare by position, so they rely on
  // rows being dumped in id order.
  for (std::size_t i = 0; i < values.size(); ++i)
    catalog += "INSERT INTO t VALUES (" + std::to_string(i) + "," +
               ko_dump_test::sql_hex_literal(values[i]) + "," +
               ko_dump_test::sql_hex_literal(values[i]) + ");\n";
  // Definitions hold the same bytes, in a literal of the procedure's body.
  std::vector<std::string> definitions;
  catalog += "DELIMITER $$$$\n";
  for (std::size_t i = 0; i < values.size(); ++i) {
    // Works on a copy because the table comparison still needs values[i]. The loop below removes
    // one character and searches again: five dollar signs take two passes and end as three.
    std::string body = values[i];
    // The loader's own framing: the catalog text must not hold its delimiter or a line that
    // would read as a DELIMITER command.
    for (std::size_t at; (at = body.find("$$$$")) != std::string::npos;) body.erase(at, 1);
    const std::string text = "CREATE DEFINER=`root`@`localhost` PROCEDURE p" + std::to_string(i) +
                             "() SELECT " + sql_literal(body);
    definitions.push_back(text);
    // The text ends with the literal's closing quote, so dollar signs at the end of a body cannot
    // run into the delimiter.
    catalog += text + "$$$$\n";
  }
  catalog += "DELIMITER ;\n";

  ko_test::test_server server(ko_dump_test::catalog_from_text(catalog));
  ASSERT_TRUE(server.ok()) << server.error();
  for (const char *hex_blob : {"--skip-hex-blob", "--hex-blob"}) {
    const dump_run run = ko_dump_test::dump(
        server, {"--xml", "--no-tablespaces", "--routines", hex_blob, "--databases", "p"});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(xmllint_errors(run.out), "") << hex_blob;
    std::vector<std::string> txt, bin, bodies;
    for (const xml_element &e : read_elements(run.out)) {
      // Structure rows are field elements too, but describe a column through a Field attribute;
      // without this test they could be mistaken for data.
      if (e.name == "field" && e.attributes.count("name") != 0 &&
          e.attributes.count("Field") == 0) {
        if (e.attributes.at("name") == "txt") txt.push_back(value_of(e));
        if (e.attributes.at("name") == "bin") bin.push_back(value_of(e));
      }
      if (e.name == "routine") bodies.push_back(definition_of(e));
    }
    // Assertions, not expectations, because the loop below indexes these vectors up to
    // values.size().
    ASSERT_EQ(txt.size(), values.size());
    ASSERT_EQ(bin.size(), values.size());
    ASSERT_EQ(bodies.size(), definitions.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      EXPECT_EQ(txt[i], values[i]) << hex_blob << " text value " << i;
      EXPECT_EQ(bin[i], values[i]) << hex_blob << " blob value " << i;
    }
    // Routines are listed by name: p0, p1, p10, ...
    std::vector<std::string> expected = definitions;
    // Sorting both sides makes the comparison independent of listing order; creation order would
    // not match, since p10 is listed before p2.
    std::sort(expected.begin(), expected.end());
    std::sort(bodies.begin(), bodies.end());
    EXPECT_EQ(bodies, expected) << hex_blob;
  }
}

TEST(Xml, ViewHasStructureWithoutKeysAndNoData) {
  ko_test::test_server server(ko_dump_test::catalog_from_text(xml_catalog));
  ASSERT_TRUE(server.ok()) << server.error();
  const dump_run run = ko_dump_test::dump(server, {"--xml", "--no-tablespaces", "x", "v"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Column id is the primary key of t, yet the view's row for it has an empty Key.
  EXPECT_NE(run.out.find("\t<table_structure name=\"v\">\n"
                         "\t\t<field Field=\"id\" Type=\"int(11)\" Null=\"NO\" Key=\"\" Extra=\"\" "
                         "Comment=\"\" />\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("\t\t<options Comment=\"view\" />\n\t</table_structure>\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("table_data"), std::string::npos);
}

}  // namespace

namespace {

// What write(stream) puts on a stream.
template <class Write>
std::string captured(Write write) {
  // open_memstream sets buffer and size reliably only on a flush or close, so fclose comes before
  // the string is built. The explicit size keeps zero bytes in the output, and the buffer is the
  // caller's to free.
  char *buffer = nullptr;
  std::size_t size = 0;
  FILE *stream = open_memstream(&buffer, &size);
  write(stream);
  std::fclose(stream);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

// Each value holds one property, so that no other byte in it can send the value to the
// hexadecimal form in its place (an overlong form writes a character that is fine otherwise):
// the last character each length of UTF-8 may not write and the first it may, the surrogates'
// edges, U+FFFE and U+FFFF between the characters around them, and the end of Unicode.
TEST(XmlPrinters, ValuesXmlCannotCarryOnePropertyAtATime) {
  const struct {
    const char *character;
    bool carried;
    const char *why;
  } rows[] = {
      {"\x7F", true, "U+007F in one byte"},
      {"\xC1\xBF", false, "U+007F in two bytes: overlong"},
      {"\xC0\xA1", false, "U+0021 in two bytes: overlong"},
      {"\xC2\x80", true, "U+0080, the first two-byte character"},
      {"\xE0\x9F\xBF", false, "U+07FF in three bytes: overlong"},
      {"\xE0\xA0\x80", true, "U+0800, the first three-byte character"},
      {"\xF0\x8F\xBF\xBD", false, "U+FFFD in four bytes: overlong"},
      {"\xF0\x90\x80\x80", true, "U+10000, the first four-byte character"},
      {"\xED\x9F\xBF", true, "U+D7FF, before the surrogates"},
      {"\xED\xA0\x80", false, "U+D800, the first surrogate"},
      {"\xED\xBF\xBF", false, "U+DFFF, the last surrogate"},
      {"\xEE\x80\x80", true, "U+E000, after the surrogates"},
      {"\xEF\xBF\xBD", true, "U+FFFD"},
      {"\xEF\xBF\xBE", false, "U+FFFE"},
      {"\xEF\xBF\xBF", false, "U+FFFF"},
      {"\xF4\x8F\xBF\xBF", true, "U+10FFFF, the last character"},
      {"\xF4\x90\x80\x80", false, "U+110000, beyond Unicode"},
  };
  const xml_column column = xml_column_of("v");
  for (const auto &r : rows) {
    const std::string alone = r.character;
    // The letters show that the character's length is worked out right when other text follows it.
    const std::string within = "a" + alone + "b";
    for (const std::string &value : {alone, within}) {
      EXPECT_EQ(xml_can_carry(value), r.carried) << r.why;
      const std::string printed = captured([&](FILE *s) {
        print_xml_value(s, column, xml_value_form::text, value.data(), value.size(),
                        &ko_charset_latin1);
      });
      if (r.carried) {
        EXPECT_EQ(printed, "\t\t<field name=\"v\">" + value + "</field>\n") << r.why;
      } else {
        // rfind with position 0 looks at the start alone, so this asks whether the output begins
        // with the hexadecimal opening tag.
        EXPECT_EQ(printed.rfind(column.open_hex, 0), 0u) << r.why << ": " << printed;
      }
    }
    // A length of 0 means that no permitted character starts here; otherwise it is the byte count,
    // such as 4 for U+10FFFF.
    EXPECT_EQ(xml_char_length(alone.data(), alone.size()), r.carried ? alone.size() : 0u) << r.why;
  }
}

TEST(XmlPrinters, NamesAndTextStayWithinWhatXmlAllows) {
  EXPECT_EQ(captured([](FILE *s) { print_xml_attribute_name(s, "Create Event"); }), "Create_Event");
  // Replacement works byte by byte: the two bytes of the UTF-8 letter give two underscores, while
  // dot and hyphen are kept.
  EXPECT_EQ(captured([](FILE *s) { print_xml_attribute_name(s, "a<b>:c\xC3\xA4.d-1"); }),
            "a_b__c__.d-1");
  EXPECT_EQ(captured([](FILE *s) { print_xml_attribute_name(s, "1st"); }), "_1st")
      << "a name cannot start with a digit";
  // A parser changes a raw CR in text, so CR becomes a reference. In an attribute it also turns
  // tab and line feed into spaces, so the next check expects references for those too.
  EXPECT_EQ(captured([](FILE *s) { print_quoted_xml(s, "a\tb\nc\rd", 7, false); }),
            "a\tb\nc&#13;d");
  EXPECT_EQ(
      captured([](FILE *s) { print_quoted_xml(s, "a\tb\nc\rd", 7, false, xml_place::attribute); }),
      "a&#9;b&#10;c&#13;d");
  EXPECT_EQ(captured([](FILE *s) { print_quoted_xml(s, "x y\x01", 4, true); }), "x_y\xEF\xBF\xBD")
      << "a byte XML cannot carry in a name becomes U+FFFD";
  // A number that is not finite has no numeral to print, so the field reads NULL.
  EXPECT_EQ(captured([](FILE *s) {
              print_xml_value(s, xml_column_of("n"), xml_value_form::number, "inf", 3,
                              &ko_charset_latin1);
            }),
            "\t\t<field name=\"n\">NULL</field>\n");
}

}  // namespace

namespace {

// With the server posing as version 5.0.95 the trigger's statement cannot be fetched. The dump
// still has to succeed, leaving the triggers element with just a comment inside.
TEST(Xml, OldServerTriggerBecomesACommentEvenWithoutComments) {
  ko_test::test_server server(
      ko_dump_test::catalog_from_text(xml_catalog, {"--version", "5.0.95-log"}));
  ASSERT_TRUE(server.ok()) << server.error();
  const dump_run run =
      ko_dump_test::dump(server, {"--xml", "--no-tablespaces", "--databases", "x"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\t<triggers name=\"t\">\n<!-- \nWarning! korvodump being run against old "
                         "server that does not\nsupport 'SHOW CREATE TRIGGERS' statement. "
                         "Skipping..\n -->\n\t</triggers>\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(xmllint_errors(run.out), "");
}

}  // namespace

namespace {

// Tablespace statements stand as text between the elements; a file name holding markup
// characters is quoted like any other text.
TEST(Xml, TablespaceTextIsQuoted) {
  const std::string catalog =
      std::string(xml_catalog) +
      "CREATE LOGFILE GROUP lg1 ADD UNDOFILE 'u<1>&.log' INITIAL_SIZE 16M UNDO_BUFFER_SIZE 2M "
      "ENGINE=Ombrel;\n";
  ko_test::test_server server(ko_dump_test::catalog_from_text(catalog));
  ASSERT_TRUE(server.ok()) << server.error();
  const dump_run run =
      ko_dump_test::dump(server, {"--xml", "--all-tablespaces", "--databases", "x"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The angle brackets and the ampersand are replaced, while the single quotes of the SQL literal
  // stay as they are.
  EXPECT_NE(run.out.find("ADD UNDOFILE 'u&lt;1&gt;&amp;.log'"), std::string::npos) << run.out;
  EXPECT_EQ(xmllint_errors(run.out), "");
}

}  // namespace
