#pragma once

#include <Eigen/Dense>
#include <cstdint>
#include <pinocchio/multibody/model.hpp>
#include <string>
#include <utility>
#include <vector>

namespace calvix::kinematics {

// What a URDF may describe. pinocchio walks the link tree recursively, about 1.5 KiB of stack per
// link, so 500 links deep need some 750 KiB: within a 1 MiB thread stack and far below the 8 MiB
// of a main thread (which overflows near 5,600). Adding a link costs time in proportion to the
// links before it: 10,000 links build in about a second, 100,000 would take minutes. Its data
// holds four nv x nv x nv tensors, about 32 nv^3 bytes: 0.80 GiB for 300 degrees of freedom (a
// build peaked 0.83 to 0.86 GiB above where it began), so even a rebuild (old and new data side by
// side) stays under 2 GiB. Adding a collision object
// costs time in proportion to the square of the objects before it (pinocchio regrows its pair
// tables every time), with the interpreter lock held: 1,000 objects build in 0.77 to 1.5 s, 1,500
// in 3.5 to 4.4 s, 2,000 in 8.9 to 10.7 s and 2,500 in 18 to 22 s, on one link or spread over many;
// the bound leaves room for a slower machine (these are first builds in a process; a second one
// takes 3 to 15 times less). Each collision pair costs about 4.6 KiB of collision data: 50,000 pairs
// take 0.22 GiB.
inline constexpr std::int64_t kMaxLinkTreeDepth = 500;
inline constexpr std::int64_t kMaxLinks = 10000;
inline constexpr std::int64_t kMaxDegreesOfFreedom = 300;
inline constexpr std::int64_t kMaxCollisionObjects = 1000;
inline constexpr std::int64_t kMaxCollisionPairs = 50000;

// Whether the caller goes on to build the URDF's collision geometry and all its pairs.
enum class CollisionGeometry { kSkipped, kBuilt };

// A URDF as read once from its file, with what the checks counted in that text: every build reads
// these bytes, never the file again, so a file that changes meanwhile cannot slip past the checks.
struct UrdfDescription {
    std::string text;
    // The number of <collision> elements of every link that has any, by link name.
    std::vector<std::pair<std::string, std::int64_t>> collisionElements;
    // For the collision geometry (kBuilt only): the robot element tinyxml2 read in `text`, written
    // plainly.
    std::string plainText;
};

// Throws std::invalid_argument naming `argument` when `path` holds a NUL: the file system reads a
// path only up to it, and would open another file.
void refuseNulCharacter(const std::string& path, const char* argument);

// Reads the URDF at `urdf_path` once and refuses with std::invalid_argument, before pinocchio builds
// anything, a path with a NUL, a file beyond the bounds of description_file.hpp, a link with more than
// one parent joint, and a description beyond the bounds above (those on collision objects and pairs
// only when the collision geometry is built). A file that cannot be opened gets the URDF parser's
// own refusal.
UrdfDescription readUrdf(const std::string& urdf_path, CollisionGeometry collision);

// Builds the description into a fresh model with the robot's base fixed to the world, no log output
// and no mimic joints. Refuses with std::invalid_argument a joint whose finite position limits are so
// far apart (more than the largest double over RAND_MAX) that a configuration drawn between them
// overflows, and a text the URDF parser refuses: "The file <path> does not contain a valid URDF
// model." followed by the parser's reasons (ParserMessages::reason). What the parser logs goes to
// the caller's ParserMessages, if any, and is printed nowhere else.
pinocchio::Model buildFixedBaseModel(const UrdfDescription& urdf, const std::string& urdf_path);

// True when at least one frame of any type bears exactly `name`.
bool hasFrameNamed(const pinocchio::Model& model, const std::string& name);

// Strict on both sides (a value equal to a bound is outside); NaN is outside.
// `q`, `lower` and `upper` must have the same size (throws std::invalid_argument otherwise).
bool strictlyWithinLimits(const Eigen::VectorXd& q, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper);

}  // namespace calvix::kinematics
