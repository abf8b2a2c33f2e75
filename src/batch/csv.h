// CSV rows as RFC 4180 quotes them: a field that holds a comma, a double quote, a carriage
// return or a line feed is enclosed in double quotes, with each double quote inside doubled;
// other fields are written as they are. Fields are bytes: nothing is re-encoded. Rows end with
// a line feed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kebo::batch {

// Appends one field, quoted where it needs to be.
void AppendCsvField(std::string_view field, std::string* out);

// One row: the fields joined by commas, ended by "\n".
std::string CsvRow(const std::vector<std::string>& fields);

}  // namespace kebo::batch
