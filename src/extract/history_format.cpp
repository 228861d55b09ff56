#include "extract/history_format.h"

#include "recio/listread/handed_fields.h"
#include "recio/format/shaped_edit.h"

namespace extract {
namespace {

using recio::FieldF;
using recio::FieldI;

// The fields of the history records (history_records.h): an orbit record's
// time and elements and its object, an encounter record's time, its three
// values and its two objects.
using Time = FieldF<14, 3>;
using Object = FieldI<5>;
using SemiAxis = FieldF<12, 6>;
using Eccentricity = FieldF<9, 6>;
using Angle = FieldF<7, 2>;
using Distance = FieldF<7, 1>;
using Speed = FieldF<6, 2>;
using Energy = FieldF<9, 4>;

recio::RecordShapes make_history_shapes() {
  recio::RecordShapes shapes;
  shapes.fields = {recio::shaped_field<14, 3>(), recio::shaped_field<12, 6>(), recio::shaped_field<9, 6>(),
                   recio::shaped_field<7, 2>(),  recio::shaped_field<7, 1>(),  recio::shaped_field<6, 2>(),
                   recio::shaped_field<9, 4>()};
  shapes.records = {
      // The records handed over: an orbit record's elements, an encounter
      // record's values, and the whole encounter record.
      recio::handed_record_of<SemiAxis, Eccentricity, Angle, Angle, Angle, Angle>(),
      recio::handed_record_of<Time, Distance, Speed, Energy>(),
      recio::handed_record_of<Time, Distance, Speed, Energy, Object, Object>(),
  };
  // The listings' records as the passes read them: an encounter (four
  // values, two objects) and an orbit listing's element record (an object,
  // six values).
  shapes.list_records = {recio::shaped_list_record<6, 0x30>(), recio::shaped_list_record<7, 0x01>()};
  return shapes;
}

}  // namespace

const recio::RecordShapes& history_shapes() {
  static const recio::RecordShapes shapes = make_history_shapes();
  return shapes;
}

void use_history_format() { recio::use_record_shapes(history_shapes()); }

}  // namespace extract
