/*
 * Writes a triangle mesh as binary STL bytes, and checks such bytes for being well-formed closed
 * solids. EncodeStl writes an 80-byte header, a 4-byte count and one 50-byte record per triangle:
 * a normal worked out from the vertex order, the three vertices and two zero bytes. CheckStl reads
 * that same layout back with GetVec. It checks the total size and each record's normal, and counts
 * directed edges in a map keyed by exact float coordinates. Once every record is read, it requires
 * each edge's reverse to be present.
 */
#include "sandbox/stl.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>

namespace sandbox {
namespace {

// Floats and the count are copied byte for byte with memcpy, so the output only matches the format
// on a little-endian host; elsewhere the build stops here.
static_assert(std::endian::native == std::endian::little,
              "STL is little-endian; the encoder copies floats as they lie");

Vec3 Sub(const Vec3& p, const Vec3& q) { return {p.x - q.x, p.y - q.y, p.z - q.z}; }

Vec3 Cross(const Vec3& u, const Vec3& v) {
  return {u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
}

float Dot(const Vec3& u, const Vec3& v) { return u.x * v.x + u.y * v.y + u.z * v.z; }

// Computed in double: thin triangles lose their normal to rounding in float.
Vec3 UnitNormal(const Triangle& t) {
  double ux = double(t.b.x) - t.a.x, uy = double(t.b.y) - t.a.y, uz = double(t.b.z) - t.a.z;
  double vx = double(t.c.x) - t.a.x, vy = double(t.c.y) - t.a.y, vz = double(t.c.z) - t.a.z;
  double nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
  double len = std::sqrt(nx * nx + ny * ny + nz * nz);
  // A degenerate triangle (repeated or collinear vertices) has a zero cross product and gets a
  // zero normal, which CheckStl then rejects as not unit length. Example: a=(0,0,0), b=(1,0,0),
  // c=(0,1,0) gives n=(0,0,1) with len 1.
  if (len == 0) return {0, 0, 0};
  return {float(nx / len), float(ny / len), float(nz / len)};
}

void PutFloat(std::string& out, float f) {
  char b[4];
  std::memcpy(b, &f, 4);
  out.append(b, 4);
}

void PutVec(std::string& out, const Vec3& v) {
  PutFloat(out, v.x);
  PutFloat(out, v.y);
  PutFloat(out, v.z);
}

Vec3 GetVec(const char* p) {
  Vec3 v;
  std::memcpy(&v.x, p, 4);
  std::memcpy(&v.y, p + 4, 4);
  std::memcpy(&v.z, p + 8, 4);
  return v;
}

using Key = std::tuple<float, float, float>;
// Keys compare exact float values with no tolerance, so two triangles share an edge only if their
// common vertices have identical coordinates.
Key KeyOf(const Vec3& v) { return {v.x, v.y, v.z}; }

}  // namespace

void AppendMesh(Mesh& dst, const Mesh& src) { dst.insert(dst.end(), src.begin(), src.end()); }

std::string EncodeStl(const Mesh& mesh, std::string_view header) {
  std::string out(80, '\0');
  // A header longer than 80 bytes is cut; a shorter one leaves the zeros from the line above as
  // padding.
  std::memcpy(out.data(), header.data(), std::min<size_t>(header.size(), 80));
  uint32_t n = static_cast<uint32_t>(mesh.size());
  char count[4];
  std::memcpy(count, &n, 4);
  out.append(count, 4);
  // The final size is 84 bytes plus 50 per triangle, e.g. 684 for 12 triangles.
  out.reserve(84 + 50 * mesh.size());
  for (const Triangle& t : mesh) {
    PutVec(out, UnitNormal(t));
    PutVec(out, t.a);
    PutVec(out, t.b);
    PutVec(out, t.c);
    out.append(2, '\0');
  }
  return out;
}

quarrix::Result<int64_t> CheckStl(std::string_view bytes) {
  if (bytes.size() < 84) return quarrix::Fail("shorter than an STL header");
  uint32_t n;
  std::memcpy(&n, bytes.data() + 80, 4);
  // Widening to 64 bits keeps 50 * n from wrapping for large counts; for n = 12 only exactly 684
  // bytes pass, and 685 fails.
  if (bytes.size() != 84 + 50 * uint64_t{n}) {
    return quarrix::Fail("size " + std::to_string(bytes.size()) + " does not fit " +
                         std::to_string(n) + " triangles");
  }
  std::map<std::pair<Key, Key>, int> directed;
  for (uint32_t i = 0; i < n; ++i) {
    const char* rec = bytes.data() + 84 + 50 * size_t{i};
    Vec3 normal = GetVec(rec);
    Vec3 v[3] = {GetVec(rec + 12), GetVec(rec + 24), GetVec(rec + 36)};
    std::string where = "triangle " + std::to_string(i) + ": ";
    // The 1e-4 tolerance applies to the squared length.
    if (!std::isfinite(normal.x) || !std::isfinite(normal.y) || !std::isfinite(normal.z) ||
        std::fabs(Dot(normal, normal) - 1.0f) > 1e-4f) {
      return quarrix::Fail(where + "normal is not a finite unit vector");
    }
    // A zero product fails too, so degenerate triangles are rejected here even when their stored
    // normal is a unit vector.
    if (Dot(normal, Cross(Sub(v[1], v[0]), Sub(v[2], v[0]))) <= 0) {
      return quarrix::Fail(where + "normal disagrees with the vertex order");
    }
    for (int k = 0; k < 3; ++k) {
      // Each triangle adds a→b, b→c and c→a. A second copy means two triangles run along one edge
      // the same way, as a flipped neighbour does.
      if (++directed[{KeyOf(v[k]), KeyOf(v[(k + 1) % 3])}] > 1) {
        return quarrix::Fail(where + "edge used twice in one direction");
      }
    }
  }
  // This pass must follow the loop, because the map is complete only then. Together with the cap
  // above, it means each edge joins exactly two oppositely oriented triangles.
  for (const auto& [edge, count] : directed) {
    if (!directed.contains({edge.second, edge.first})) {
      return quarrix::Fail("open edge: the solid is not closed");
    }
  }
  // An empty mesh passes with 0: 84 bytes and an empty map.
  return int64_t{n};
}

}  // namespace sandbox
