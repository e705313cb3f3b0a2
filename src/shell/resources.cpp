#include "shell/resources.hpp"

#include <cmath>

namespace kvx::shell {

namespace {

void Put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF));
}

struct Rgb {
    std::uint8_t r, g, b;
};

// The pictures: a tank with liquid and the sensor's sound arcs above it
// (device), and the maker's two initials on a blue tile (manufacturer).
Rgb DevicePixel(double x, double y) {  // x, y in 0..1, y down
    const Rgb background{240, 244, 248}, steel{90, 100, 112}, liquid{40, 120, 210}, sensor{230, 120, 20};
    // Sensor head at the top centre.
    if (std::abs(x - 0.5) < 0.1 && y > 0.04 && y < 0.14) return sensor;
    // Sound arcs below the sensor.
    for (double r : {0.14, 0.22}) {
        double d = std::hypot(x - 0.5, y - 0.12);
        if (std::abs(d - r) < 0.025 && y > 0.14 && std::abs(x - 0.5) < r * 0.8) return sensor;
    }
    // Tank walls and floor.
    bool inTank = x > 0.15 && x < 0.85 && y > 0.3 && y < 0.94;
    bool wall = inTank && (x < 0.2 || x > 0.8 || y > 0.89);
    if (wall) return steel;
    if (inTank) {
        double surface = 0.58 + 0.03 * std::sin(x * 18.0);
        return y > surface ? liquid : background;
    }
    return background;
}

Rgb ManufacturerPixel(double x, double y) {
    const Rgb tile{20, 60, 140}, letter{255, 255, 255}, border{10, 30, 80};
    if (x < 0.06 || x > 0.94 || y < 0.06 || y > 0.94) return border;
    // "Q": a ring with a tail, left half.
    double qx = (x - 0.3) / 0.2, qy = (y - 0.45) / 0.28;
    double ring = std::hypot(qx, qy);
    if (ring > 0.7 && ring < 1.0 && x < 0.5) return letter;
    if (x > 0.33 && x < 0.48 && std::abs((y - 0.62) - (x - 0.33)) < 0.04) return letter;
    // "L": right half.
    if (x > 0.6 && x < 0.67 && y > 0.2 && y < 0.78) return letter;
    if (x > 0.6 && x < 0.85 && y > 0.71 && y < 0.78) return letter;
    return tile;
}

std::vector<std::uint8_t> IconImage(std::int32_t size, Rgb (*pixel)(double, double)) {
    std::vector<std::uint8_t> out;
    const auto n = static_cast<std::uint32_t>(size);
    // BITMAPINFOHEADER; the height counts the colour image and the mask.
    Put32(out, 40);
    Put32(out, n);
    Put32(out, 2 * n);
    Put16(out, 1);   // planes
    Put16(out, 24);  // bits per pixel
    Put32(out, 0);   // no compression
    const std::uint32_t rowBytes = (n * 3 + 3) / 4 * 4;
    const std::uint32_t maskRowBytes = (n + 31) / 32 * 4;
    Put32(out, rowBytes * n + maskRowBytes * n);
    Put32(out, 0);
    Put32(out, 0);
    Put32(out, 0);  // no palette
    Put32(out, 0);
    // Colour rows, bottom-up, blue-green-red.
    for (std::int32_t row = size - 1; row >= 0; --row) {
        std::uint32_t written = 0;
        for (std::int32_t col = 0; col < size; ++col) {
            Rgb c = pixel((col + 0.5) / size, (row + 0.5) / size);
            out.push_back(c.b);
            out.push_back(c.g);
            out.push_back(c.r);
            written += 3;
        }
        for (; written < rowBytes; ++written) out.push_back(0);
    }
    // Mask: every pixel opaque.
    out.insert(out.end(), static_cast<std::size_t>(maskRowBytes * n), 0);
    return out;
}

}  // namespace

const IconResource& ManufacturerIconResource() {
    static const IconResource icon{100, 1, 32, IconImage(32, ManufacturerPixel)};
    return icon;
}

const IconResource& DeviceIconResource() {
    static const IconResource icon{101, 2, 48, IconImage(48, DevicePixel)};
    return icon;
}

std::array<std::uint8_t, 20> InterfaceIdentityResource(std::string_view guid) {
    std::array<std::uint8_t, 20> out{16, 0, 0, 0};
    // Hex digits of the identifier, without braces and dashes.
    std::array<std::uint8_t, 16> raw{};
    std::size_t nibble = 0;
    for (char c : guid) {
        int v = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : -1;
        if (v < 0 || nibble >= 32) continue;
        raw[nibble / 2] = static_cast<std::uint8_t>(raw[nibble / 2] | (nibble % 2 == 0 ? v << 4 : v));
        ++nibble;
    }
    // Binary layout: Data1 (32-bit), Data2, Data3 (16-bit) little-endian; Data4 as is.
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int i = 0; i < 16; ++i) out[4 + i] = raw[order[i]];
    return out;
}

}  // namespace kvx::shell
