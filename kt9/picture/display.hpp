// The emulated display's old place: hosts written against it build for one
// release more. Include <kt9/display.hpp>.
#pragma once

#include <kt9/display.hpp>
