/*
 * Ends a session by closing the image file of its module.
 */
#include <kt9/codec/codec_state.hpp>
#include <kt9/picture/session.hpp>

namespace kt9::detail {

ModuleSession::~ModuleSession() {
    closeImageFile(*this);
}

}  // namespace kt9::detail
