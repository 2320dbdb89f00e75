// The fixture of every contract (files_contract.h, system_contract.h,
// video_contract.h, keyboard_contract.h): its cases are value-parameterised
// tests, and each parameter is a backend, named for GoogleTest, with the
// factory that gives a fresh one of it for each test. A backend joins a
// contract with one line in its test file:
//
//   INSTANTIATE_TEST_SUITE_P(Host, FilesContractTest,
//                            ::testing::Values(FilesContractTest::Making<MyHostBackend>("Host")),
//                            kelm::contract::BackendName());
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

namespace kelm::contract {

template <typename Backend>
struct BackendParam {
  const char* name;  // a GoogleTest name: letters and digits only
  std::function<std::unique_ptr<Backend>()> make;
};

// For the name generator argument of INSTANTIATE_TEST_SUITE_P.
struct BackendName {
  template <typename Backend>
  std::string operator()(const ::testing::TestParamInfo<BackendParam<Backend>>& info) const {
    return info.param.name;
  }
};

// What a failure or a skip prints for the parameter: the backend's name.
template <typename Backend>
void PrintTo(const BackendParam<Backend>& param, std::ostream* out) {
  *out << param.name;
}

// Each test has the backend that its parameter makes, made afresh.
template <typename Backend>
class ContractTest : public ::testing::TestWithParam<BackendParam<Backend>> {
 public:
  // The parameter of the backend `Made`, named `name`.
  template <typename Made>
  static BackendParam<Backend> Making(const char* name) {
    return {name, []() -> std::unique_ptr<Backend> { return std::make_unique<Made>(); }};
  }

 protected:
  void SetUp() override { backend_ = this->GetParam().make(); }
  Backend& backend() { return *backend_; }

 private:
  std::unique_ptr<Backend> backend_;
};

}  // namespace kelm::contract
