// JPEG XL's first frame decoded by libjxl, whose every allocation is counted.
#include "kt9conv/picture_jxl.hpp"

#include <jxl/decode.h>
#include <jxl/decode_cxx.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "kt9conv/picture_colours.hpp"
#include "kt9conv/picture_traces.hpp"

namespace kt9::conv {
namespace {

// What libjxl may allocate for one picture, counted as it asks.
struct Budget {
    std::size_t Used = 0;
    std::size_t Most = 0;
};

// What libjxl holds a pixel, its own planes beside the RGBA pixels it hands
// over, which its memory manager does not see: 6 Mi pixels peaked at 72 MiB,
// 3 Mi at 52, and under a limit of the address space a pixel took about 7
// bytes of it.
constexpr std::uint64_t HeldBytesPerPixel = 8;

// Each block carries its size before it, so that its freeing is counted too.
constexpr std::size_t BlockHeader = alignof(std::max_align_t);

void* budgetAllocate(void* opaque, std::size_t size) {
    auto* budget = static_cast<Budget*>(opaque);
    if (size > budget->Most - budget->Used) return nullptr;
    auto* block = static_cast<std::uint8_t*>(std::malloc(size + BlockHeader));
    if (block == nullptr) return nullptr;
    budget->Used += size;
    std::memcpy(block, &size, sizeof size);
    return block + BlockHeader;
}

void budgetFree(void* opaque, void* address) {
    if (address == nullptr) return;
    auto* block = static_cast<std::uint8_t*>(address) - BlockHeader;
    std::size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    static_cast<Budget*>(opaque)->Used -= size;
    std::free(block);
}

}  // namespace

Image decodeJxl(std::span<const std::uint8_t> bytes, const ImportLimits& limits,
                std::string& error) {
    // Our own message tells what failed; libjxl's steps of it are not the user's.
    const TracesDropped quiet;
    Budget budget{0, static_cast<std::size_t>(limits.WholeBytes)};
    const JxlMemoryManager manager{&budget, budgetAllocate, budgetFree};
    const JxlDecoderPtr decoder = JxlDecoderMake(&manager);
    JxlDecoder* dec = decoder.get();
    const JxlPixelFormat rgba{RgbaBands, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    if (!dec ||
        JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING |
                                           JXL_DEC_FULL_IMAGE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetInput(dec, bytes.data(), bytes.size()) != JXL_DEC_SUCCESS) {
        error = "the JPEG XL decoder cannot start";
        return Image();
    }
    // The input is left open: where it ends early the decoder asks for more,
    // which tells a file cut short from a damaged one.
    JxlBasicInfo info{};
    std::vector<std::uint8_t> profile;
    std::unique_ptr<std::uint8_t, FreeMemory> pixels;
    std::size_t size = 0;
    for (;;) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(dec);
        if (status == JXL_DEC_BASIC_INFO) {
            if (JxlDecoderGetBasicInfo(dec, &info) != JXL_DEC_SUCCESS) break;
            const std::uint64_t area = std::uint64_t{info.xsize} * info.ysize;
            if (area > limits.Pixels || area * HeldBytesPerPixel > limits.WholeBytes) {
                error = "a JPEG XL of " + std::to_string(info.xsize) + "x" +
                        std::to_string(info.ysize) +
                        " pixels, which its decoder holds whole: at most " +
                        std::to_string(limits.WholeBytes >> 20) + " MiB are taken";
                return Image();
            }
        } else if (status == JXL_DEC_COLOR_ENCODING) {
            std::size_t length = 0;
            constexpr auto Target = JXL_COLOR_PROFILE_TARGET_DATA;
            if (info.num_color_channels == RgbBands &&
                JxlDecoderGetICCProfileSize(dec, nullptr, Target, &length) == JXL_DEC_SUCCESS) {
                profile.resize(length);
                if (JxlDecoderGetColorAsICCProfile(dec, nullptr, Target, profile.data(), length) !=
                    JXL_DEC_SUCCESS)
                    profile.clear();
            }
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            if (JxlDecoderImageOutBufferSize(dec, &rgba, &size) != JXL_DEC_SUCCESS) break;
            pixels.reset(static_cast<std::uint8_t*>(g_try_malloc(size)));
            if (!pixels ||
                JxlDecoderSetImageOutBuffer(dec, &rgba, pixels.get(), size) != JXL_DEC_SUCCESS)
                break;
        } else if (status == JXL_DEC_FULL_IMAGE) {
            Image image(vips_image_new_from_memory(pixels.get(), size, static_cast<int>(info.xsize),
                                                   static_cast<int>(info.ysize), RgbaBands,
                                                   VIPS_FORMAT_UCHAR));
            if (!image) break;
            image->Type = VIPS_INTERPRETATION_sRGB;
            if (!profile.empty())
                vips_image_set_blob_copy(image.get(), VIPS_META_ICC_NAME, profile.data(),
                                         profile.size());
            // The image frees the pixels when it goes.
            g_signal_connect(image.get(), "postclose",
                             G_CALLBACK(+[](VipsImage*, gpointer memory) { g_free(memory); }),
                             pixels.release());
            return image;
        } else if (status == JXL_DEC_NEED_MORE_INPUT) {
            error = "the JPEG XL is cut short: the file ends within it";
            return Image();
        } else {
            break;  // an error
        }
    }
    error = budget.Used >= budget.Most / 2
                ? "the JPEG XL takes more memory to decode than the " +
                      std::to_string(limits.WholeBytes >> 20) + " MiB taken"
                : "the JPEG XL is damaged";
    return Image();
}

}  // namespace kt9::conv
