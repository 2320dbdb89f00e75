// The answer of a request that met a critical error, which the files and
// the system of both backends give through MachineErrors.
#include "platform/common/machine_errors.h"

#include <gtest/gtest.h>

#include <vector>

namespace kelm {
namespace {

// Records what the extended error was while the handler ran.
class RecordingErrors final : public MachineErrors {
 public:
  void RaiseCriticalError(const CriticalError& fault) override {
    faults.push_back(fault);
    during_handler.push_back(extended_error.Last());
  }
  std::vector<CriticalError> faults;
  std::vector<std::uint16_t> during_handler;
};

TEST(MachineErrors, ACriticalErrorTellsItsCodeDuringTheHandlerAndFailsWith83) {
  struct Case {
    std::uint8_t code;
    std::uint16_t during;
  };
  for (const Case& c : {Case{fault::kWriteProtected, 0x13}, Case{fault::kNotReady, 0x15},
                        Case{fault::kGeneralFailure, 0x1F}}) {
    RecordingErrors errors;
    errors.extended_error.Note(dos::kFileNotFound);  // left by an earlier request
    CriticalError fault;
    fault.disk = true;
    fault.drive = 2;
    fault.code = c.code;
    const DosResult result = errors.FailCritical(fault);
    EXPECT_EQ(result.error, dos::kFailOnInt24);
    EXPECT_EQ(errors.extended_error.Last(), dos::kFailOnInt24);
    ASSERT_EQ(errors.faults.size(), 1u);
    EXPECT_EQ(errors.faults[0].code, c.code);
    EXPECT_EQ(errors.faults[0].drive, 2);
    EXPECT_EQ(errors.during_handler, std::vector<std::uint16_t>{c.during});
  }
}

}  // namespace
}  // namespace kelm
