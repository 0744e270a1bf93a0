// Binary STL meshes: the result files of the sandbox's exports.
#ifndef QX_SANDBOX_STL_H_
#define QX_SANDBOX_STL_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quarrix/error.h"

namespace sandbox {

struct Vec3 {
  float x = 0, y = 0, z = 0;
  bool operator==(const Vec3&) const = default;
};

// Vertices in counter-clockwise order seen from outside the solid.
struct Triangle {
  Vec3 a, b, c;
};

using Mesh = std::vector<Triangle>;

// Appends `src` to `dst`.
void AppendMesh(Mesh& dst, const Mesh& src);

// The binary STL form: an 80-byte header (`header`, cut or padded with
// zeros), the triangle count, and per triangle its unit normal, its three
// vertices and a zero attribute word, all little-endian.
std::string EncodeStl(const Mesh& mesh, std::string_view header);

// Checks that `bytes` is a binary STL of one or more closed solids: the size
// is 84 + 50 * count, every normal is finite, of unit length and points the
// way the vertex order says, and every edge is used once in each direction
// (so each edge joins exactly two triangles, consistently oriented). Returns
// the triangle count.
quarrix::Result<int64_t> CheckStl(std::string_view bytes);

}  // namespace sandbox

#endif  // QX_SANDBOX_STL_H_
