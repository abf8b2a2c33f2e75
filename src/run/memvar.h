// Memory variables: named, dynamically typed values. Private variables of KEBO live from their
// first assignment until the run releases them; GETLIST is the one public variable and
// survives the release.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "base/value.h"

namespace kebo {

class MemVars {
 public:
  // The variable of that (upper-case) name, or nullptr.
  Value* Find(std::string_view name);
  // Sets the variable, creating it when none of that name exists.
  Value& Set(std::string_view name, Value value);
  // Marks a name as public: it survives ReleasePrivates().
  void DeclarePublic(std::string_view name, Value value);
  // Releases every variable but the public ones (the end of the run).
  void ReleasePrivates();

 private:
  struct Slot {
    Value value;
    bool is_public = false;
  };
  std::unordered_map<std::string, Slot> vars_;
};

}  // namespace kebo
