#include "kinematics/collision_geometry.hpp"

#include <pinocchio/parsers/urdf.hpp>
#include <sstream>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "kinematics/description_file.hpp"

namespace calvix::kinetree {

std::unique_ptr<pinocchio::GeometryModel> buildCollisionGeometry(const pinocchio::Model& model,
                                                                 const kinematics::UrdfDescription& urdf,
                                                                 const std::string& urdf_path,
                                                                 const std::string& package_dir) {
    auto geometry = std::make_unique<pinocchio::GeometryModel>();
    // pinocchio reads the text with urdfdom and with boost's XML reader: both get what tinyxml2 read.
    std::istringstream text(kinematics::plainXml(urdf.text));
    pinocchio::urdf::buildGeom(model, text, pinocchio::COLLISION, *geometry, std::vector<std::string>{package_dir});

    std::unordered_map<pinocchio::FrameIndex, std::int64_t> objectsOnFrame;
    for (const auto& object : geometry->geometryObjects) {
        ++objectsOnFrame[object.parentFrame];
    }
    for (const auto& [link, elements] : urdf.collisionElements) {
        const std::int64_t built =
            model.existBodyName(link) ? objectsOnFrame[model.getBodyId(link)] : std::int64_t{0};
        if (built < elements) {
            throw std::invalid_argument(urdf_path + " is not a valid URDF: link '" + link +
                                        "' has <collision> elements that could not be read (" +
                                        std::to_string(elements - built) + " of " + std::to_string(elements) + ").");
        }
    }
    geometry->addAllCollisionPairs();
    return geometry;
}

}  // namespace calvix::kinetree
