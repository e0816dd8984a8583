// Bytes taken from Python objects with the buffer protocol.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kt9::python {

// The object's bytes (bytes, bytearray, memoryview, an array, of any
// layout) copied in C order while the GIL is held, so that no other thread
// can change them while a call reads them without it.
inline std::vector<std::uint8_t> copyBuffer(const pybind11::handle& object) {
    Py_buffer view;
    if (PyObject_GetBuffer(object.ptr(), &view, PyBUF_FULL_RO) != 0)
        throw pybind11::error_already_set();
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(view.len));
    const int copied = PyBuffer_ToContiguous(bytes.data(), &view, view.len, 'C');
    PyBuffer_Release(&view);
    if (copied != 0) throw pybind11::error_already_set();
    return bytes;
}

}  // namespace kt9::python
