// The failure report: its cause line for every kind of code, its unit line
// for console and named units, the format line only while a format is
// remembered, and the direction of the latest statement.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "recio/listread/list_records.h"
#include "recio/stream/run_state.h"
#include "recio/stream/units.h"
#include "support/in_process.h"

namespace {

using testing_support::failure_report_of;
using testing_support::RecordIoTest;

struct CauseCase {
  int code;
  std::string cause;
};

class FailureReport : public RecordIoTest {};

TEST_F(FailureReport, CauseLineFollowsTheCode) {
  const std::vector<CauseCase> cases = {
      {-1, "ctx: end of file"},
      {0, std::string("ctx: ") + std::strerror(0)},
      {ENOENT, std::string("ctx: ") + std::strerror(ENOENT)},
      {99, std::string("ctx: ") + std::strerror(99)},
      {100, "ctx: error in format"},
      {109, "ctx: unit not connected"},
      {112, "ctx: incomprehensible list input"},
      {114, "ctx: unit not connected"},
      {126, "ctx: can't read file"},
      {127, "ctx: can't write file"},
      {131, "ctx: I/O started while already doing I/O"},
      {132, "ctx: Temporary file name (TMPDIR?) too long"},
      {133, "ctx: illegal error number 133"},
      {-2, "ctx: illegal error number -2"},
      {1000, "ctx: illegal error number 1000"},
  };
  for (const CauseCase& c : cases) {
    start_new_run();
    const std::string report = failure_report_of([&] { recio::report_failure("ctx", c.code); });
    EXPECT_EQ(report.substr(0, report.find('\n')), c.cause) << "code " << c.code;
  }
}

TEST_F(FailureReport, SystemErrorsAboveNinetyNineKeepTheirOwnText) {
  // EDQUOT and the like are system errors, never lines of the record I/O table.
  for (const int error : {EDQUOT, EOWNERDEAD, ENOTRECOVERABLE}) {
    start_new_run();
    const std::string report = failure_report_of([&] { recio::report_system_error("write", error); });
    EXPECT_EQ(report.substr(0, report.find('\n')), std::string("write: ") + std::strerror(error));
  }
}

TEST_F(FailureReport, BeforeAnyStatementNoFormatLine) {
  const std::string report = failure_report_of([] { recio::report_failure("ctx", 101); });
  EXPECT_EQ(report,
            "ctx: illegal unit number\n"
            "apparent state: unit 0 (unnamed)\n"
            "lately reading sequential formatted external IO\n");
}

TEST_F(FailureReport, NamedUnitAndRememberedFormat) {
  write_file("out.dat", "");
  recio::open_unit(2, "out.dat    ", 11, "unknown", "append");  // trailing blanks are not part of the name
  recio::list_write(2, {"x"});
  const std::string report = failure_report_of([] { recio::report_failure("ctx", 127); });
  EXPECT_EQ(report,
            "ctx: can't write file\n"
            "apparent state: unit 2 named out.dat\n"
            "last format: list io\n"
            "lately writing sequential formatted external IO\n");
}

TEST_F(FailureReport, UnitNumbersOutsideTheTable) {
  for (const int unit : {-1, 100}) {
    start_new_run();
    const std::string report = failure_report_of([&] { recio::open_unit(unit, "a.dat", 5, nullptr, nullptr); });
    EXPECT_EQ(report.substr(0, report.find('\n')), "open: illegal unit number");
  }
}

TEST_F(FailureReport, EmptyNameIsRefused) {
  const std::string report = failure_report_of([] { recio::open_unit(2, "     ", 5, "unknown", "append"); });
  EXPECT_EQ(report.substr(0, report.find('\n')), "open: null file name");
}

// The exit hook closes every unit once, and closing a unit that is not
// connected does nothing.
TEST_F(FailureReport, ClosingTwiceIsHarmless) {
  write_file("a.dat", "");
  recio::open_unit(2, "a.dat", 5, "unknown", "append");
  recio::list_write(2, {"kept"});
  recio::close_unit(2);
  recio::close_unit(2);
  recio::close_unit(1);
  recio::close_all_units();
  recio::close_all_units();
  EXPECT_EQ(read_file("a.dat"), " kept\n");
}

}  // namespace
