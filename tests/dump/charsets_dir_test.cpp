// korvodump with a character set that only a definition file describes: KOI8-R, from the
// character-sets directory given by --character-sets-dir (an index and the set's file generated
// from the glibc charmap). The dump connects in that set, and the dump of the reloaded dump is
// byte for byte the same; without the directory the set is unknown and the dump says so.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/dump/dump_runner.h"

namespace {

using ko_dump_test::dump_run;

const char index_xml[] = R"(<?xml version='1.0' encoding="utf-8"?>
<charsets max-id="254">
<charset name="koi8r">
  <family>Cyrillic</family>
  <description>KOI8-R Relcom Russian</description>
  <collation name="koi8r_general_ci" id="7" order="Russian"><flag>primary</flag></collation>
  <collation name="koi8r_bin" id="74" order="Binary"><flag>binary</flag></collation>
</charset>
</charsets>
)";

class charsets_dir_copy {
 public:
  charsets_dir_copy() {
    char pattern[] = "/tmp/korvodump_charsets_XXXXXX";
    path_ = mkdtemp(pattern);
    ko_dump_test::write_file(path_ + "/Index.xml", index_xml);
    ko_dump_test::write_file(path_ + "/koi8r.xml",
                             ko_dump_test::read_file(KO_CHARSET_TABLES_DIR "/koi8r.xml"));
  }
  ~charsets_dir_copy() {
    std::remove((path_ + "/Index.xml").c_str());
    std::remove((path_ + "/koi8r.xml").c_str());
    rmdir(path_.c_str());
  }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// Values in KOI8-R: Cyrillic letters (0xC0-0xFF), box-drawing bytes (0x80-0xBF) and the bytes
// the escaping must handle next to them.
const char catalog[] =
    "SET NAMES koi8r;\n"
    "CREATE DATABASE ru DEFAULT CHARACTER SET koi8r;\n"
    "USE ru;\n"
    "CREATE TABLE `\xD4\xC1\xC2` (id int NOT NULL, v varchar(60) DEFAULT NULL, PRIMARY KEY (id)) "
    "ENGINE=KoISAM DEFAULT CHARSET=koi8r;\n"
    "INSERT INTO `\xD4\xC1\xC2` VALUES (1,'\xF0\xD2\xC9\xD7\xC5\xD4'),"
    "(2,'\xE1\xC2\\\\\xC3''\\\"\xFF\x80\xBF'),(3,NULL),(4,'\xC1\\n\xC2\\0\xC3');\n";

dump_run dump_koi8r(const ko_test::test_server &server, const std::vector<std::string> &front) {
  std::vector<std::string> args = front;
  args.insert(args.end(),
              {"--default-character-set=koi8r", "--skip-dump-date", "--databases", "ru"});
  return ko_dump_test::dump(server, args);
}

TEST(CharsetsDirectory, Koi8rDumpReloadsByteForByte) {
  const charsets_dir_copy dir;
  ko_test::test_server first(ko_dump_test::catalog_from_text(catalog));
  ASSERT_TRUE(first.ok()) << first.error();
  const dump_run one = dump_koi8r(first, {"--character-sets-dir=" + dir.path()});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_NE(one.out.find("/*!40101 SET NAMES koi8r */;"), std::string::npos) << one.out;
  EXPECT_NE(one.out.find("(1,'\xF0\xD2\xC9\xD7\xC5\xD4')"), std::string::npos) << one.out;
  EXPECT_NE(one.out.find("'\xE1\xC2\\\\\xC3\\'\\\"\xFF\x80\xBF'"), std::string::npos) << one.out;
  ko_test::test_server second(ko_dump_test::catalog_from_text(one.out));
  ASSERT_TRUE(second.ok()) << second.error();
  const dump_run two = dump_koi8r(second, {"--character-sets-dir=" + dir.path()});
  ASSERT_EQ(two.status, 0) << two.err;
  EXPECT_TRUE(one.out == two.out) << "the dump of the reloaded dump differs";
}

TEST(CharsetsDirectory, WithoutTheDirectoryTheSetIsUnknown) {
  ko_test::test_server server(ko_dump_test::catalog_from_text(catalog));
  ASSERT_TRUE(server.ok()) << server.error();
  const dump_run run = dump_koi8r(server, {"--character-sets-dir=/nonexistent/charsets"});
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("Character set 'koi8r' is not a compiled character set and is not "
                         "specified in the '/nonexistent/charsets/Index.xml' file"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.out.find("INSERT"), std::string::npos);
}

// A definition file that is not a regular file is left out with a message instead of being
// opened: a FIFO would block the run before it connects, for ever. The set then has no
// definition and is unknown, as without the directory.
TEST(CharsetsDirectory, AFifoInPlaceOfADefinitionFileIsLeftOut) {
  for (const char *fifo_name : {"Index.xml", "koi8r.xml"}) {
    SCOPED_TRACE(fifo_name);
    const charsets_dir_copy dir;
    const std::string fifo = dir.path() + "/" + fifo_name;
    ASSERT_EQ(std::remove(fifo.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ko_test::test_server server(ko_dump_test::catalog_from_text(catalog));
    ASSERT_TRUE(server.ok()) << server.error();
    const dump_run run = dump_koi8r(server, {"--character-sets-dir=" + dir.path()});
    EXPECT_EQ(run.status, 1) << run.err;
    EXPECT_NE(
        run.err.find("Character set file '" + fifo + "' is not a regular file; it is left out"),
        std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("Character set 'koi8r' is not a compiled character set"),
              std::string::npos)
        << run.err;
  }
}

}  // namespace
