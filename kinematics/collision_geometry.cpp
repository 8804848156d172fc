/*
 * Builds the collision objects from the URDF text already read, then checks them before pairing:
 * each link needs at least as many objects as it has <collision> elements, and no sphere, box,
 * cylinder or capsule may have a negative size. The parser's log is held for the whole build so
 * its reasons can end the error. negativelySized writes coal's shapes back in URDF terms, doubling
 * half-extents.
 */
#include "kinematics/collision_geometry.hpp"

#include <coal/shape/geometric_shapes.h>
#include <optional>
#include <pinocchio/parsers/urdf.hpp>
#include <sstream>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "kinematics/description_file.hpp"
#include "kinematics/parser_messages.hpp"

namespace calvix::kinetree {

namespace {

// The shape as the URDF gives it ("sphere of radius -1"), when one of its sizes is negative.
std::optional<std::string> negativelySized(const coal::CollisionGeometry& geometry) {
    std::ostringstream shape;
    bool negative = false;
    // Records whether any size is negative and writes it, returning the stream so separators can
    // follow.
    const auto size = [&](double value) -> std::ostream& {
        negative = negative || value < 0.0;
        return shape << value;
    };
    if (const auto* sphere = dynamic_cast<const coal::Sphere*>(&geometry)) {
        shape << "sphere of radius ";
        size(sphere->radius);
    } else if (const auto* box = dynamic_cast<const coal::Box*>(&geometry)) {
        shape << "box of size ";
        // coal keeps half-extents; doubling gives the URDF's size, so a halfSide x of -0.25 prints
        // as -0.5 and flags the box.
        size(2 * box->halfSide.x()) << ' ';
        size(2 * box->halfSide.y()) << ' ';
        size(2 * box->halfSide.z());
    } else if (const auto* cylinder = dynamic_cast<const coal::Cylinder*>(&geometry)) {
        shape << "cylinder of radius ";
        size(cylinder->radius) << " and length ";
        size(2 * cylinder->halfLength);
    } else if (const auto* capsule = dynamic_cast<const coal::Capsule*>(&geometry)) {
        shape << "capsule of radius ";
        size(capsule->radius) << " and length ";
        size(2 * capsule->halfLength);
    }
    // Any other shape, a mesh included, writes nothing and is never flagged.
    return negative ? std::optional<std::string>(shape.str()) : std::nullopt;
}

}  // namespace

std::unique_ptr<pinocchio::GeometryModel> buildCollisionGeometry(const pinocchio::Model& model,
                                                                 const kinematics::UrdfDescription& urdf,
                                                                 const std::string& urdf_path,
                                                                 const std::string& package_dir) {
    auto geometry = std::make_unique<pinocchio::GeometryModel>();
    // pinocchio reads the text with urdfdom and with boost's XML reader: both get what tinyxml2 read.
    std::istringstream text(urdf.plainText);
    // Held across buildGeom and the checks so reasonForDroppedElements can quote what the parser
    // logged.
    const kinematics::ParserMessages messages;
    pinocchio::urdf::buildGeom(model, text, pinocchio::COLLISION, *geometry, std::vector<std::string>{package_dir});

    // Objects per parent frame, to compare with the URDF's element count per link.
    std::unordered_map<pinocchio::FrameIndex, std::int64_t> objectsOnFrame;
    for (const auto& object : geometry->geometryObjects) {
        ++objectsOnFrame[object.parentFrame];
    }
    for (const auto& [link, elements] : urdf.collisionElements) {
        // A link missing from the model has zero objects; a link with 3 elements and 2 objects is
        // refused with "(1 of 3)".
        const std::int64_t built =
            model.existBodyName(link) ? objectsOnFrame[model.getBodyId(link)] : std::int64_t{0};
        // Only a shortfall is refused; more objects than elements pass.
        if (built < elements) {
            throw std::invalid_argument(urdf_path + " is not a valid URDF: link '" + link +
                                        "' has <collision> elements that could not be read (" +
                                        std::to_string(elements - built) + " of " + std::to_string(elements) + ")." +
                                        messages.reasonForDroppedElements(link));
        }
    }
    // Built as given, such a shape makes coal miss collisions: a sphere of radius -1 touches nothing.
    // Mesh scales are left alone: a negative one mirrors the mesh.
    for (const auto& object : geometry->geometryObjects) {
        // The first negatively sized shape ends the build.
        if (const auto shape = negativelySized(*object.geometry)) {
            throw std::invalid_argument(urdf_path + " is not a valid URDF: link '" +
                                        model.frames[object.parentFrame].name + "' has a <collision> " + *shape +
                                        ", and sizes must not be negative.");
        }
    }
    // Pairs are added only once every check has passed.
    geometry->addAllCollisionPairs();
    return geometry;
}

}  // namespace calvix::kinetree
