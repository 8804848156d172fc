#pragma once

#include <pinocchio/multibody/geometry.hpp>
#include <pinocchio/multibody/model.hpp>
#include <string>

namespace calvix::kinetree {

// Reads the SRDF at `srdf_path` once (a named pipe too). Refuses with std::invalid_argument a path
// that names nothing readable or a folder ("<path> does not seem to be a valid file."; a mistyped
// path would otherwise leave every pair it disables in place, silently), a name that does not end in
// ".srdf" ("<path> does not have the right extension.", pinocchio's words) and a file beyond the
// bounds of description_file.hpp.
std::string readSrdf(const std::string& srdf_path);

// Removes from `geometry` every pair between the objects of the two links that a disable_collisions
// element of the SRDF names, as pinocchio's SRDF reader does (an element naming a link the model
// lacks, or one link twice, is skipped), but in one pass over the pairs: pinocchio sweeps its whole
// pair table for every pair it removes. Throws std::runtime_error "<srdf_path> is not a valid SRDF:
// ..." for text that tinyxml2 refuses, no robot element, or a disable_collisions element without
// link1 or link2, and leaves `geometry` as it was.
void removeDisabledPairs(const pinocchio::Model& model, pinocchio::GeometryModel& geometry,
                         const std::string& srdf_text, const std::string& srdf_path);

}  // namespace calvix::kinetree
