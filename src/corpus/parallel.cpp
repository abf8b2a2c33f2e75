/*
 * Wraps a message as a CORPUS error Status and gives it back, empty when the Status is ok.
 */
#include "corpus/parallel.h"

namespace kebo::corpus {

Status Failure(std::string what) {
  ErrorRecord e;
  e.subsystem = "CORPUS";
  e.description = std::move(what);
  return Status(std::move(e));
}

std::string_view Describe(const Status& s) {
  if (s.ok()) return {};
  return s.error().description;
}

}  // namespace kebo::corpus
