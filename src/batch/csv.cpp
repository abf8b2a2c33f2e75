/*
 * Builds a CSV row in one string, passing each field through the quoting step.
 */
#include "batch/csv.h"

namespace kebo::batch {

void AppendCsvField(std::string_view field, std::string* out) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    out->append(field);
    return;
  }
  out->push_back('"');
  for (char c : field) {
    // The extra quote goes in first: a"b comes out as "a""b", so the inner quote cannot end the
    // field.
    if (c == '"') out->push_back('"');
    out->push_back(c);
  }
  out->push_back('"');
}

std::string CsvRow(const std::vector<std::string>& fields) {
  std::string row;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) row.push_back(',');
    AppendCsvField(fields[i], &row);
  }
  row.push_back('\n');
  return row;
}

}  // namespace kebo::batch
