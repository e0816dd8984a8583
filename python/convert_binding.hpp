// kt9.from_rgb and kt9.convert: pixels of colour or grey made into a
// picture by the conversion library, and a picture file's bytes into a KT9
// file's, as kt9conv save --picture makes them.
#pragma once

#include <pybind11/pybind11.h>

#include <kt9/kt9.hpp>
#include <vector>

namespace kt9::python {

// Tags as the module takes them from Python (save's tags=).
using TagsFromPython = std::vector<Tag> (*)(const pybind11::object& tags);

// Adds from_rgb and convert to the module kt9._kt9, whose load and Error they use.
void addConvert(pybind11::module_& module, TagsFromPython toTags);

}  // namespace kt9::python
