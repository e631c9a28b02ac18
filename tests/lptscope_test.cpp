// Tests of lptscope: the log parser, the frame decoder, percentiles, width
// groups, the report, CSV and SVG outputs, and the command line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lptscope/cli.h"
#include "lptscope/frames.h"
#include "lptscope/load.h"
#include "lptscope/log_reader.h"
#include "lptscope/report.h"
#include "lptscope/stats.h"

namespace lptservo::scope {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// --- parsing --------------------------------------------------------------

TEST(LogParser, ReadsWellFormedLines) {
  // The adjacent literals join into one log of five lines. Timestamps may repeat but not fall, and
  // the last line counts even without a line end.
  const auto parsed = parseLog(
      "0 0\n"
      "1000 1\n"
      "1000 0\n"                      // equal timestamps are fine
      "01000 001\n"                   // leading zeros
      "18446744073709551615 255");    // the largest values, no final '\n'
  ASSERT_TRUE(std::holds_alternative<std::vector<PortWrite>>(parsed));
  EXPECT_THAT(std::get<std::vector<PortWrite>>(parsed),
              ElementsAre(PortWrite{0, 0}, PortWrite{1000, 1}, PortWrite{1000, 0},
                          PortWrite{1000, 1},
                          PortWrite{18446744073709551615ULL, 255}));
}

TEST(LogParser, EmptyFileIsAnEmptyLog) {
  const auto parsed = parseLog("");
  ASSERT_TRUE(std::holds_alternative<std::vector<PortWrite>>(parsed));
  EXPECT_TRUE(std::get<std::vector<PortWrite>>(parsed).empty());
}

// One malformed log with the fault it must give: line counts from 1, and detail is the bare
// reason, without the program or source name.
struct BadLog {
  const char* text;
  std::uint64_t line;
  const char* detail;
};

class MalformedLog : public ::testing::TestWithParam<BadLog> {};

TEST_P(MalformedLog, NamesTheLineAndTheFault) {
  const auto parsed = parseLog(GetParam().text);
  ASSERT_TRUE(std::holds_alternative<LogFault>(parsed)) << GetParam().text;
  const LogFault& fault = std::get<LogFault>(parsed);
  EXPECT_EQ(fault.lineNumber, GetParam().line);
  EXPECT_EQ(fault.detail, GetParam().detail);
}

// Shape is judged before range: "1 256" has the right form and gets a range message, while "1 +1"
// fails on form. The expected texts are raw strings, so \t, \r and \x01 in them are backslash
// sequences: the parser has to escape such bytes when it quotes a line. An overlong line is quoted
// only in part, with three dots.
INSTANTIATE_TEST_SUITE_P(
    Lines, MalformedLog,
    ::testing::Values(
        BadLog{"12x 1\n", 1, R"(expected "<ns> <byte>", got "12x 1")"},
        BadLog{"1 0\n2 1\n3 0x\n", 3, R"(expected "<ns> <byte>", got "3 0x")"},
        BadLog{"1 1 \n", 1, R"(expected "<ns> <byte>", got "1 1 ")"},
        BadLog{"1 1 extra\n", 1, R"(expected "<ns> <byte>", got "1 1 extra")"},
        BadLog{"1  1\n", 1, R"(expected "<ns> <byte>", got "1  1")"},
        BadLog{"1\t1\n", 1, R"(expected "<ns> <byte>", got "1\t1")"},
        BadLog{"1 1\r\n", 1, R"(expected "<ns> <byte>", got "1 1\r")"},
        BadLog{"-1 1\n", 1, R"(expected "<ns> <byte>", got "-1 1")"},
        BadLog{"1 +1\n", 1, R"(expected "<ns> <byte>", got "1 +1")"},
        BadLog{" 1 1\n", 1, R"(expected "<ns> <byte>", got " 1 1")"},
        BadLog{"1\n", 1, R"(expected "<ns> <byte>", got "1")"},
        BadLog{"1 \n", 1, R"(expected "<ns> <byte>", got "1 ")"},
        BadLog{"5 1\n6", 2, R"(expected "<ns> <byte>", got "6")"},  // cut off
        BadLog{"1 \x01\xff\n", 1, R"(expected "<ns> <byte>", got "1 \x01\xff")"},
        BadLog{"1 256\n", 1, "byte 256 out of range 0..255"},
        BadLog{"1 0\n2 99999999999\n", 2, "byte 99999999999 out of range 0..255"},
        BadLog{"18446744073709551616 0\n", 1,
               "timestamp 18446744073709551616 out of range 0..18446744073709551615"},
        BadLog{"5 1\n4 0\n", 2, "timestamp 4 is earlier than the line before (5)"},
        BadLog{"\n", 1, "empty line"},
        BadLog{"1 1\n\n2 0\n", 2, "empty line"},
        BadLog{"1 1\n2 0\n\n", 3, "empty line"},  // a blank line at the end
        BadLog{"1 1\n"
               "0000000000000000000000000000000000000000000000000000000000000001 0\n",
               2,
               R"(expected "<ns> <byte>", got "0000000000000000000000000000000000000000...")"}));

TEST(LogParser, FaultMessageNamesSourceAndLine) {
  std::string log;
  for (int i = 0; i < 11; ++i) log += std::to_string(i * 1000) + " " + std::to_string(i % 2) + "\n";
  log += "12x 1\n";
  const auto parsed = parseLog(log);
  ASSERT_TRUE(std::holds_alternative<LogFault>(parsed));
  EXPECT_EQ(faultMessage("FILE", std::get<LogFault>(parsed)),
            R"(lptscope: FILE:12: expected "<ns> <byte>", got "12x 1")");
}

// Feeding a log in pieces must give what feeding it whole gives, wherever the
// pieces split the lines.
TEST(LogParser, PiecesSplitAnywhereGiveTheSameResult) {
  const std::string good = "10 1\n1510 0\n20010 1\n21010 0\n40010 1\n41510 0";
  const std::string bad = "10 1\n1510 0\n20010 1\n2101O 0\n40010 1\n";
  for (const std::string& log : {good, bad}) {
    const auto whole = parseLog(log);
    // Pieces of one byte cut inside every number and right before every line end; the longer ones
    // move the cuts to other places and may hold the end of one line and the start of the next.
    for (std::size_t piece = 1; piece <= 7; ++piece) {
      LogParser parser;
      std::vector<PortWrite> writes;
      std::optional<LogFault> fault;
      // Feeding stops at the first fault, and finish() is called only if there was none. substr
      // shortens the last piece when fewer than piece bytes are left.
      for (std::size_t at = 0; at < log.size() && !fault; at += piece) {
        fault = parser.feed(std::string_view(log).substr(at, piece), writes);
      }
      if (!fault) fault = parser.finish(writes);
      if (const auto* expected = std::get_if<LogFault>(&whole)) {
        ASSERT_TRUE(fault) << "piece " << piece;
        EXPECT_EQ(fault->lineNumber, expected->lineNumber) << "piece " << piece;
        EXPECT_EQ(fault->detail, expected->detail) << "piece " << piece;
      } else {
        ASSERT_FALSE(fault) << "piece " << piece << ": " << fault->detail;
        EXPECT_EQ(writes, std::get<std::vector<PortWrite>>(whole)) << "piece " << piece;
      }
    }
  }
}

TEST(LogParser, LineWithoutEndIsRejectedBeforeItGrowsLarge) {
  LogParser parser;
  std::vector<PortWrite> writes;
  std::optional<LogFault> fault;
  const std::string digits(16, '1');
  // No line end ever arrives, and finish() is not called, so the fault must come from feed()
  // itself. The input stops at 1600 digits, which bounds how much of an unfinished line the parser
  // may hold before it gives up.
  for (int i = 0; i < 100 && !fault; ++i) fault = parser.feed(digits, writes);
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->lineNumber, 1u);
  EXPECT_THAT(fault->detail, HasSubstr("expected \"<ns> <byte>\""));
}

// --- decoding -------------------------------------------------------------

PulseTrain decode(std::vector<PortWrite> writes) { return decodeFrames(writes); }

// A frame is its rise time, its high time and the distance to the next rise. The first rises at
// 1000 and falls at 2500, which gives 1500 high, and the next rise at 21000 gives a period of
// 20000. The last frame has no next rise and so no period.
TEST(FrameDecoder, HighTimesAndPeriodsAreExact) {
  const PulseTrain t = decode({{1000, 1}, {2500, 0}, {21000, 1}, {22000, 0}, {41500, 1},
                               {43500, 0}});
  EXPECT_THAT(t.frames, ElementsAre(Frame{1000, 1500, 20000}, Frame{21000, 1000, 20500},
                                    Frame{41500, 2000, std::nullopt}));
  EXPECT_FALSE(t.openPulseStartNs);
  EXPECT_EQ(t.writeCount, 6u);
  EXPECT_EQ(t.firstWriteNs, 1000u);
  EXPECT_EQ(t.lastWriteNs, 43500u);
}

// Only a change of level counts. The second high at 150 does not move the start and the second low
// at 1200 does not move the end, so the frame is 1100 - 100 = 1000 long. The lows before the first
// rise make no frame, yet all nine writes are counted.
TEST(FrameDecoder, RepeatedWritesDoNotStartFrames) {
  const PulseTrain t = decode({{0, 0}, {5, 0}, {100, 1}, {150, 1}, {1100, 0}, {1200, 0},
                               {20100, 1}, {20200, 1}, {21300, 0}});
  EXPECT_THAT(t.frames,
              ElementsAre(Frame{100, 1000, 20000}, Frame{20100, 1200, std::nullopt}));
  EXPECT_EQ(t.writeCount, 9u);
  EXPECT_EQ(t.writesOfValue[0], 5u);
  EXPECT_EQ(t.writesOfValue[1], 4u);
}

TEST(FrameDecoder, LogEndingHighKeepsThePulseApart) {
  const PulseTrain t = decode({{1000, 1}, {2000, 0}, {21000, 1}});
  // The open pulse's rise still ends the period of the frame before it.
  EXPECT_THAT(t.frames, ElementsAre(Frame{1000, 1000, 20000}));
  EXPECT_EQ(t.openPulseStartNs, 21000u);

  // A repeated high leaves the start of the open pulse at the first rise, 7 and not 9.
  const PulseTrain onlyHigh = decode({{7, 1}, {9, 1}});
  EXPECT_TRUE(onlyHigh.frames.empty());
  EXPECT_EQ(onlyHigh.openPulseStartNs, 7u);
}

TEST(FrameDecoder, OtherBytesAreDecodedOnBitZeroAndCounted) {
  // 3 and 255 have bit 0 set, 2 has it clear.
  const PulseTrain t = decode({{0, 3}, {1000, 2}, {20000, 255}, {21500, 0}, {22000, 2}});
  EXPECT_THAT(t.frames, ElementsAre(Frame{0, 1000, 20000}, Frame{20000, 1500, std::nullopt}));
  EXPECT_EQ(t.writesOfValue[2], 2u);
  EXPECT_EQ(t.writesOfValue[3], 1u);
  EXPECT_EQ(t.writesOfValue[255], 1u);
  // Bytes other than 0 and 1 count here whatever level they give: 3, 2, 255 and 2 make four, and
  // the single 0 is left out.
  EXPECT_EQ(t.otherWrites(), 4u);
}

TEST(FrameDecoder, EmptyLogHasNoFrames) {
  const PulseTrain t = decode({});
  EXPECT_TRUE(t.frames.empty());
  EXPECT_FALSE(t.openPulseStartNs);
  EXPECT_EQ(t.writeCount, 0u);
}

// --- percentiles ----------------------------------------------------------

std::vector<std::uint64_t> oneTo(std::uint64_t n) {
  // In ascending values from 1 the value at rank k is k itself, so an expected percentile can be
  // read as the rank that was picked.
  std::vector<std::uint64_t> v;
  for (std::uint64_t i = 1; i <= n; ++i) v.push_back(i);
  return v;
}

struct PercentileCase {
  std::uint64_t n;  // the values 1..n
  double percent;
  std::uint64_t expected;
};

class NearestRank : public ::testing::TestWithParam<PercentileCase> {};

// The rank is percent / 100 * n rounded up and kept within 1..n. For n = 10, 25 % gives 2.5 and so
// rank 3, 0 % is raised to rank 1, and 150 % is held at rank 10.
TEST_P(NearestRank, IsTheValueOfRankCeilPN) {
  const auto values = oneTo(GetParam().n);
  EXPECT_EQ(percentileNs(values, GetParam().percent), GetParam().expected);
}

// Percentages such as 99.9 have no exact binary form, so a plain product can land just above a
// whole number and round up one rank too far. The cases with n = 1000, 100000 and 3000000 have
// whole-number ranks and would show that; n = 1001 gives 999.999 and must still round up to 1000.
INSTANTIATE_TEST_SUITE_P(
    Ranks, NearestRank,
    ::testing::Values(PercentileCase{10, 50, 5},  // lower middle of an even count
                      PercentileCase{11, 50, 6}, PercentileCase{10, 25, 3},
                      PercentileCase{10, 99, 10}, PercentileCase{10, 0, 1},
                      PercentileCase{10, 100, 10}, PercentileCase{10, 150, 10},
                      PercentileCase{1, 50, 1}, PercentileCase{100, 99, 99},
                      PercentileCase{1000, 99, 990}, PercentileCase{1000, 99.9, 999},
                      PercentileCase{1001, 99.9, 1000}, PercentileCase{100000, 99.99, 99990},
                      PercentileCase{3000000, 99.9, 2997000}));

// With no values there is no rank to pick, so both functions return an empty optional instead of a
// zero that could pass for a measurement.
TEST(Percentile, EmptySetHasNone) {
  EXPECT_FALSE(percentileNs({}, 50));
  EXPECT_FALSE(spreadOfSorted({}));
}

// The values are already in ascending order, as spreadOfSorted expects. The ranks are 0.5 * 2000 =
// 1000, 0.99 * 2000 = 1980 and 0.999 * 2000 = 1998.
TEST(Percentile, SpreadOfAKnownSet) {
  const auto values = oneTo(2000);
  const auto s = spreadOfSorted(values);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->count, 2000u);
  EXPECT_EQ(s->minNs, 1u);
  EXPECT_EQ(s->medianNs, 1000u);
  EXPECT_EQ(s->p99Ns, 1980u);
  EXPECT_EQ(s->p999Ns, 1998u);
  EXPECT_EQ(s->maxNs, 2000u);
}

// --- width groups ---------------------------------------------------------

// Frames at 50 Hz with the given high times.
std::vector<Frame> framesOf(const std::vector<std::uint64_t>& highsNs) {
  std::vector<Frame> frames;
  for (std::size_t i = 0; i < highsNs.size(); ++i) {
    // The last frame gets a period too, unlike one that comes from decodeFrames.
    frames.push_back({i * 20'000'000, highsNs[i], 20'000'000});
  }
  return frames;
}

// A v/m/h-like recording: left, middle, right, then left again, each with
// a few microseconds of jitter.
std::vector<std::uint64_t> leftMiddleRightLeft() {
  std::vector<std::uint64_t> highs;
  // The seven offsets have the median 0, so each group's median is exactly its centre, and its
  // limits are centre - 9900 and centre + 8200. 35 frames per stretch are five full rounds of the
  // offsets, which keeps that true.
  const std::int64_t jitterNs[] = {0, 4100, -3700, 8200, -6000, 1300, -9900};
  for (const std::uint64_t centreNs : {1'000'000, 1'500'000, 2'000'000, 1'000'000}) {
    for (int i = 0; i < 35; ++i) {
      // Half of the work here is the sign: offsets can be negative while the centre is unsigned,
      // so the sum is made in signed arithmetic and converted back.
      highs.push_back(static_cast<std::uint64_t>(static_cast<std::int64_t>(centreNs) +
                                                 jitterNs[i % 7]));
    }
  }
  return highs;
}

// The fields are median, smallest, largest, count and index of the first frame. The second left
// stretch joins the first group, which makes 70 frames there, and the later groups begin at frames
// 35 and 70.
TEST(WidthGroups, LeftMiddleRightGivesThreeGroupsInOrderOfAppearance) {
  const auto groups = groupWidths(framesOf(leftMiddleRightLeft()));
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0], (WidthGroup{1'000'000, 990'100, 1'008'200, 70, 0}));
  EXPECT_EQ(groups[1], (WidthGroup{1'500'000, 1'490'100, 1'508'200, 35, 35}));
  EXPECT_EQ(groups[2], (WidthGroup{2'000'000, 1'990'100, 2'008'200, 35, 70}));
}

TEST(WidthGroups, OrderIsOfFirstAppearanceNotOfWidth) {
  const auto groups = groupWidths(framesOf({2'000'000, 2'000'000, 1'000'000, 1'500'000,
                                            1'000'000}));
  // A fatal check, because the lines below index the groups.
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].medianNs, 2'000'000u);
  EXPECT_EQ(groups[1].medianNs, 1'000'000u);
  EXPECT_EQ(groups[1].count, 2u);
  // Frame indices count from 0 here: the first 1000 us pulse is the third in the list.
  EXPECT_EQ(groups[1].firstFrame, 2u);
  EXPECT_EQ(groups[2].medianNs, 1'500'000u);
}

TEST(WidthGroups, GapsOverTheToleranceSplit) {
  struct Case {
    std::uint64_t secondNs;
    std::size_t groups;
  };
  // 3 % of 1000 us is 30 us.
  for (const Case c : {Case{1'030'000, 1}, Case{1'030'001, 2}, Case{1'020'000, 1},
                       Case{1'040'000, 2}}) {
    // A gap equal to the tolerance keeps both widths in one group; a single nanosecond more splits
    // them.
    EXPECT_EQ(groupWidths(framesOf({1'000'000, c.secondNs})).size(), c.groups)
        << c.secondNs;
  }
  EXPECT_TRUE(groupWidths({}).empty());
}

// --- outputs --------------------------------------------------------------

TEST(Outputs, MicrosecondsAreExact) {
  // The last three digits of the nanoseconds become the decimals, zeros included, so 1'500'020
  // must give 1500.020 and not 1500.02. No digit is lost to rounding.
  EXPECT_EQ(formatMicros(0), "0.000");
  EXPECT_EQ(formatMicros(999), "0.999");
  EXPECT_EQ(formatMicros(1'500'020), "1500.020");
  EXPECT_EQ(formatMicros(20'000'000), "20000.000");
}

// Rows are numbered from 1. The rise at 41000 never falls, so it has no row of its own, but it
// closes the period of frame 2: 41000 - 21000 = 20000 ns.
TEST(Outputs, CsvHasOneRowPerFrameAndNoPeriodForTheLast) {
  const PulseTrain t = decode({{1000, 1}, {2500, 0}, {21000, 1}, {22000, 0}, {41000, 1}});
  TextSink out;
  writeCsv(t.frames, out);
  EXPECT_EQ(out.text(),
            "frame,start_ns,high_us,period_us\n"
            "1,1000,1.500,20.000\n"
            "2,21000,1.000,20.000\n");

  // A lone frame keeps its fourth column as an empty field, so the row ends in a comma.
  TextSink last;
  writeCsv(decode({{5, 1}, {1505, 0}}).frames, last);
  EXPECT_EQ(last.text(), "frame,start_ns,high_us,period_us\n1,5,1.500,\n");
}

TEST(Outputs, ReportShowsStatisticsWidthsOtherBytesAndOpenPulse) {
  // The byte 7 has bit 0 set and 6 has it clear, so they form a third frame of 100 us. The rises
  // at 0, 20, 21.6 and 40 ms give periods of 20000, 1600 and 18400 us. With three values the
  // median is rank 2, and p99 is rank 3, the largest.
  const PulseTrain t = decode({{0, 1}, {1'000'000, 0}, {20'000'000, 1}, {21'500'000, 0},
                               {21'600'000, 7}, {21'700'000, 6}, {40'000'000, 1}});
  TextSink out;
  writeReport(analyse(t), "rec.log", out);
  EXPECT_EQ(out.text(),
            "rec.log\n"
            "  writes           7 in 0.040000000 s\n"
            "  frames           3\n"
            "  high time (us)   min 100.000  median 1000.000  p99 1500.000  max 1500.000\n"
            "  period (us)      min 1600.000  median 18400.000  p99 20000.000  max 20000.000\n"
            "  widths (us)      3 groups in order of first appearance (split at gaps over 3.0 %)\n"
            "                   1000.000  x 1  (1000.000 .. 1000.000)\n"
            "                   1500.000  x 1  (1500.000 .. 1500.000)\n"
            "                   100.000  x 1  (100.000 .. 100.000)\n"
            "  other bytes      6: 1 write, 7: 1 write\n"
            "  ends high        the pulse that rose at 40000000 ns had not fallen (not "
            "counted as a frame)\n");
}

// An empty log has no time span to print after the write count, and no line about a pulse left
// high.
TEST(Outputs, ReportOfAnEmptyLog) {
  TextSink out;
  writeReport(analyse(decode({})), "empty.log", out);
  EXPECT_EQ(out.text(),
            "empty.log\n"
            "  writes           0\n"
            "  frames           0\n"
            "  high time (us)   none\n"
            "  period (us)      none\n"
            "  widths (us)      none\n"
            "  other bytes      none\n");
}

TEST(Outputs, SvgIsOneDocumentWithEscapedTitleAndDots) {
  TextSink out;
  writeSvg(analyse(decode({{0, 1}, {1'000'000, 0}, {20'000'000, 1}, {22'000'000, 0}})),
           "a<b&c\".log", out);
  const std::string& svg = out.text();
  // rfind with position 0 can match only at the start, so this says that the text begins with the
  // XML declaration.
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_THAT(svg, HasSubstr("a&lt;b&amp;c&quot;.log (2 frames)"));
  EXPECT_THAT(svg, HasSubstr("time (s)"));
  EXPECT_THAT(svg, HasSubstr("high time (\u00b5s)"));
  // Two frames far apart in time and width are two dots.
  const auto d = svg.find(" d=\"");
  ASSERT_NE(d, std::string::npos);
  // The leading space in the search keeps an attribute such as id=" from matching. d + 4 steps
  // over the space, the d, the equals sign and the opening quote, so the next quote found is the
  // closing one.
  const std::string path = svg.substr(d, svg.find('"', d + 4) - d);
  // Each dot is a subpath with its own M command, so counting M counts dots.
  EXPECT_EQ(std::count(path.begin(), path.end(), 'M'), 2);
  // The closing tag is six characters long and is followed by one more, the final line end. As
  // find returns the first match, this also rules out a second closing tag earlier in the text.
  EXPECT_EQ(svg.find("</svg>"), svg.size() - 7);
}

// --- loading and the command line -------------------------------------------

class ScopeFiles : public ::testing::Test {
 protected:
  // The process id keeps test processes that run at the same time off each other's files. The path
  // is noted before any file exists, so files that runScope creates are removed as well.
  std::string pathOf(const std::string& name) {
    const std::string path = ::testing::TempDir() + "lptscope_test_" +
                             std::to_string(::getpid()) + "_" + name;
    created_.push_back(path);
    return path;
  }
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = pathOf(name);
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the path is returned. Binary mode keeps the line ends as given.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  int run(std::vector<std::string> args) {
    // New sinks for each run, so a check sees the output of the latest run alone. Both pointers
    // are null until the first call.
    out_ = std::make_unique<TextSink>();
    err_ = std::make_unique<TextSink>();
    return runScope(args, *out_, *err_);
  }
  void TearDown() override {
    // Some paths never became files, such as the missing log; remove just fails on those, and its
    // result is ignored.
    for (const std::string& p : created_) std::remove(p.c_str());
  }
  std::unique_ptr<TextSink> out_, err_;

 private:
  std::vector<std::string> created_;
};

// A log of several read blocks: every frame must survive the block joins.
TEST_F(ScopeFiles, LongLogLoadsAcrossReadBlocks) {
  std::string log;
  constexpr std::uint64_t Frames = 60'000;  // about 2.5 MB of log
  for (std::uint64_t i = 0; i < Frames; ++i) {
    // The start times are far above the 32-bit range. Widths cycle through 1.0, 1.5 and 2.0 ms, so
    // a line lost or doubled at a block join would shift the cycle and fail the check on the
    // frames after it.
    const std::uint64_t start = 1'000'000'000'000ULL + i * 20'000'000;
    log += std::to_string(start) + " 1\n" +
           std::to_string(start + 1'000'000 + (i % 3) * 500'000) + " 0\n";
  }
  const auto loaded = loadLog(write("long.log", log));
  // The message is evaluated only on failure, when the variant holds the error text; on a good
  // load std::get<std::string> would throw.
  ASSERT_TRUE(std::holds_alternative<PulseTrain>(loaded)) << std::get<std::string>(loaded);
  const PulseTrain& t = std::get<PulseTrain>(loaded);
  ASSERT_EQ(t.frames.size(), Frames);
  for (std::uint64_t i = 0; i < Frames; ++i) {
    ASSERT_EQ(t.frames[i].highNs, 1'000'000 + (i % 3) * 500'000) << i;
  }
  const Analysis a = analyse(t);
  ASSERT_EQ(a.widths.size(), 3u);
  // The last frame has no period and must not enter the spread: a zero in its place would show up
  // as the minimum.
  EXPECT_EQ(a.period->minNs, 20'000'000u);
  EXPECT_EQ(a.period->maxNs, 20'000'000u);
}

TEST_F(ScopeFiles, ReportOfAGoodLog) {
  EXPECT_EQ(run({write("good.log", "0 1\n1500000 0\n20000000 1\n21000000 0\n")}), ExitDone);
  EXPECT_THAT(out_->text(), HasSubstr("frames           2\n"));
  EXPECT_EQ(err_->text(), "");
}

TEST_F(ScopeFiles, CsvAndSvgModes) {
  const std::string log = write("modes.log", "0 1\n1500000 0\n20000000 1\n21000000 0\n");
  EXPECT_EQ(run({"--csv", log}), ExitDone);
  EXPECT_EQ(out_->text(),
            "frame,start_ns,high_us,period_us\n1,0,1500.000,20000.000\n2,20000000,1000.000,\n");

  // With a second file name the drawing goes to that file and standard output stays empty; without
  // one it goes to standard output.
  const std::string svg = pathOf("plot.svg");
  EXPECT_EQ(run({"--svg", log, svg}), ExitDone);
  EXPECT_EQ(out_->text(), "");
  EXPECT_THAT(readAll(svg), HasSubstr("</svg>"));

  EXPECT_EQ(run({"--svg", log}), ExitDone);
  EXPECT_THAT(out_->text(), HasSubstr("</svg>"));
}

TEST_F(ScopeFiles, BadInputExitsOneWithTheReason) {
  // The path is only reserved, not written, so opening it has to fail.
  const std::string missing = pathOf("missing.log");
  EXPECT_EQ(run({missing}), ExitBadInput);
  EXPECT_EQ(err_->text(),
            "lptscope: " + missing + ": cannot open: No such file or directory\n");

  const std::string bad = write("bad.log", "0 1\n12x 1\n");
  EXPECT_EQ(run({"--csv", bad}), ExitBadInput);
  EXPECT_EQ(err_->text(), "lptscope: " + bad + ":2: expected \"<ns> <byte>\", got \"12x 1\"\n");
  EXPECT_EQ(out_->text(), "");

  // On Linux a directory can be opened for reading but not read, so this reaches the read error
  // and not the open error.
  EXPECT_EQ(run({::testing::TempDir()}), ExitBadInput);
  EXPECT_THAT(err_->text(), HasSubstr("cannot read: Is a directory"));

  const std::string log = write("ok.log", "0 1\n10 0\n");
  // The log is good here; an output file that cannot be created gives the same exit code as bad
  // input.
  EXPECT_EQ(run({"--svg", log, ::testing::TempDir() + "no/such/dir/x.svg"}), ExitBadInput);
  EXPECT_THAT(err_->text(), HasSubstr(": cannot create: No such file or directory"));
}

TEST_F(ScopeFiles, OutputThatCannotBeWrittenIsAFailure) {
  // /dev/full can be opened, but writes to it fail as on a full disk. Systems without it skip the
  // test.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full < 0) GTEST_SKIP() << "no /dev/full";
  // Called without run(), which would put a memory sink in place of this one. The name given here
  // is what the error message shows.
  TextSink out(full, "standard output");
  TextSink err;
  const std::vector<std::string> args{write("full.log", "0 1\n10 0\n")};
  EXPECT_EQ(runScope(args, out, err), ExitBadInput);
  ::close(full);
  EXPECT_EQ(err.text(), "lptscope: standard output: cannot write: No space left on device\n");
}

TEST_F(ScopeFiles, UsageErrorsExitTwo) {
  const std::string log = write("usage.log", "0 1\n10 0\n");
  // In order: no file, two unknown options, two modes at once, and too many file names for each
  // mode. The log itself exists and is well formed, so only the arguments can be at fault.
  const std::vector<std::vector<std::string>> cases = {
      {}, {"--bogus", log}, {"-x"}, {"--csv", "--svg", log}, {log, log},
      {"--csv", log, log}, {"--svg", log, "a.svg", "b.svg"}};
  for (const auto& args : cases) {
    EXPECT_EQ(run(args), ExitUsage) << ::testing::PrintToString(args);
    EXPECT_THAT(err_->text(), HasSubstr("lptscope: "));
    EXPECT_THAT(err_->text(), HasSubstr("Try 'lptscope --help'."));
    // The complaint goes to the error sink alone, so a program reading the output gets nothing.
    EXPECT_EQ(out_->text(), "");
  }
}

TEST_F(ScopeFiles, HelpVersionAndEndOfOptions) {
  // Help that was asked for is a success and goes to standard output, unlike the hint after a
  // usage error.
  EXPECT_EQ(run({"--help"}), ExitDone);
  EXPECT_THAT(out_->text(), HasSubstr("Usage: lptscope"));
  EXPECT_EQ(run({"--version"}), ExitDone);
  EXPECT_EQ(out_->text(), std::string("lptscope ") + ScopeVersion + "\n");

  // After "--" a name that starts with '-' is a file.
  EXPECT_EQ(run({"--", "-no-such-file"}), ExitBadInput);
  EXPECT_THAT(err_->text(), HasSubstr("lptscope: -no-such-file: cannot open"));
}

}  // namespace
}  // namespace lptservo::scope
