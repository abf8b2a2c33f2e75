// The one small dynamic type of the run: what memory variables, field reads and operands hold.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kebo {

class Value {
 public:
  enum class Type { kNil, kText, kNumber, kLogical, kDate, kList };

  Value() = default;
  static Value Text(std::string s);
  static Value Integer(int64_t n);
  // A number with a fraction (or read from a field with decimals); `decimals` is how many
  // decimals it carries for display.
  static Value Double(double d, int decimals = 0);
  static Value Logical(bool b);
  // A date as its eight digits YYYYMMDD (blank when empty).
  static Value Date(std::string yyyymmdd);
  static Value List(std::vector<Value> items = {});

  Type type() const { return type_; }
  bool is_nil() const { return type_ == Type::kNil; }
  bool is_text() const { return type_ == Type::kText; }
  bool is_number() const { return type_ == Type::kNumber; }
  bool is_integer() const { return type_ == Type::kNumber && integer_; }
  bool is_logical() const { return type_ == Type::kLogical; }
  bool is_date() const { return type_ == Type::kDate; }
  bool is_list() const { return type_ == Type::kList; }

  const std::string& text() const { return text_; }  // text and date
  std::string& mutable_text() { return text_; }
  int64_t integer() const { return int_; }
  double number() const { return integer_ ? static_cast<double>(int_) : double_; }
  int decimals() const { return decimals_; }
  bool logical() const { return logical_; }
  const std::vector<Value>& list() const { return list_; }
  std::vector<Value>& mutable_list() { return list_; }

  // Name of the type as a one-letter code: C text, N number, L logical, D date, A list, U nil.
  char type_letter() const;

 private:
  Type type_ = Type::kNil;
  bool integer_ = true;
  bool logical_ = false;
  int decimals_ = 0;
  int64_t int_ = 0;
  double double_ = 0.0;
  std::string text_;
  std::vector<Value> list_;
};

}  // namespace kebo
