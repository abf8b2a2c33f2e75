/*
 * Keeps named values in one hash table, keyed by the exact bytes of the name without folding case.
 */
#include "run/memvar.h"

#include <utility>

namespace kebo {

Value* MemVars::Find(std::string_view name) {
  auto it = vars_.find(std::string(name));
  return it == vars_.end() ? nullptr : &it->second.value;
}

Value& MemVars::Set(std::string_view name, Value value) {
  // An existing slot keeps its is_public flag, so assigning to a public variable leaves it public.
  Slot& slot = vars_[std::string(name)];
  slot.value = std::move(value);
  return slot.value;
}

void MemVars::DeclarePublic(std::string_view name, Value value) {
  Slot& slot = vars_[std::string(name)];
  slot.value = std::move(value);
  slot.is_public = true;
}

void MemVars::ReleasePrivates() {
  for (auto it = vars_.begin(); it != vars_.end();) {
    if (it->second.is_public) {
      ++it;
    } else {
      // Erasing invalidates the iterator, so the loop goes on from the one returned.
      it = vars_.erase(it);
    }
  }
}

}  // namespace kebo
