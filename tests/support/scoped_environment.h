// Environment variables set (or removed) for one scope and put back as they
// were at its end.
#pragma once

#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

namespace kelm::test {

// Sets (or, for nullopt, removes) environment variables for one scope.
class ScopedEnvironment {
 public:
  void Set(const char* name, std::optional<std::string> value) {
    const char* old = getenv(name);
    saved_.push_back({name, old != nullptr ? std::optional<std::string>(old) : std::nullopt});
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->value) {
        setenv(it->name.c_str(), it->value->c_str(), 1);
      } else {
        unsetenv(it->name.c_str());
      }
    }
  }

 private:
  struct Saved {
    std::string name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved_;
};

}  // namespace kelm::test
