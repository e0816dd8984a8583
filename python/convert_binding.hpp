// kt9.from_rgb: pixels of colour or grey made into a picture by the
// conversion library, as kt9conv save --picture makes them.
#pragma once

#include <pybind11/pybind11.h>

namespace kt9::python {

// Adds from_rgb to the module kt9._kt9, whose load and Error it uses.
void addConvert(pybind11::module_& module);

}  // namespace kt9::python
