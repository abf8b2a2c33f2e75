/*
 * Builds tagged values: each factory starts from a nil Value, sets the type tag and fills the
 * members that type uses, leaving the rest at their defaults.
 */
#include "base/value.h"

#include <utility>

namespace kebo {

Value Value::Text(std::string s) {
  Value v;
  v.type_ = Type::kText;
  v.text_ = std::move(s);
  return v;
}

Value Value::Integer(int64_t n) {
  Value v;
  v.type_ = Type::kNumber;
  v.integer_ = true;
  v.int_ = n;
  return v;
}

// int_ stays 0 here, so for Double(2.5, 1) integer() gives 0 while number() gives 2.5.
Value Value::Double(double d, int decimals) {
  Value v;
  v.type_ = Type::kNumber;
  v.integer_ = false;
  v.double_ = d;
  v.decimals_ = decimals;
  return v;
}

Value Value::Logical(bool b) {
  Value v;
  v.type_ = Type::kLogical;
  v.logical_ = b;
  return v;
}

// Shares text_ with Text, so only the tag separates them; the digits are not checked.
Value Value::Date(std::string yyyymmdd) {
  Value v;
  v.type_ = Type::kDate;
  v.text_ = std::move(yyyymmdd);
  return v;
}

Value Value::List(std::vector<Value> items) {
  Value v;
  v.type_ = Type::kList;
  v.list_ = std::move(items);
  return v;
}

char Value::type_letter() const {
  switch (type_) {
    case Type::kText:
      return 'C';
    case Type::kNumber:
      return 'N';
    case Type::kLogical:
      return 'L';
    case Type::kDate:
      return 'D';
    case Type::kList:
      return 'A';
    case Type::kNil:
      break;
  }
  return 'U';
}

}  // namespace kebo
