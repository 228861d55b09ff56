/*
 * Converts a field's kept text to a double when value() first needs it.
 */
#include "recio/numbers/decimal_value.h"

#include "recio/numbers/number_grammar.h"

namespace recio {

void DecimalValue::convert() const {
  ParsedNumber n = parse_number(text_, length_);
  value_ = to_double(n);
  pending_ = false;
}

}  // namespace recio
