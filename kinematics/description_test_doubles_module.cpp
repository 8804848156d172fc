// The description scan and tinyxml2 side by side, for the scan's tests: what the scan counts in
// some bytes, and what tinyxml2 builds from them; and the collision geometry the kinematic model
// builds from a URDF, for comparison with pinocchio's own reading of the file.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <coal/BVH/BVH_model.h>
#include <coal/shape/geometric_shapes.h>
#include <cstdint>
#include <optional>
#include <string>
#include <tinyxml2.h>
#include <tuple>
#include <utility>
#include <vector>

#include "kinematics/collision_geometry.hpp"
#include "kinematics/description_file.hpp"
#include "kinematics/urdf_model.hpp"

namespace py = pybind11;

namespace {

using Counts = std::tuple<std::int64_t, std::int64_t, std::int64_t>;

// The elements plus attributes of the document tinyxml2 builds from `text` (read up to its first
// NUL, as the URDF parser hands it over), the most attributes of one element and how deep the
// elements nest; empty when tinyxml2 refuses the text.
std::optional<Counts> readerCounts(const std::string& text) {
    tinyxml2::XMLDocument document;
    if (document.Parse(text.c_str()) != tinyxml2::XML_SUCCESS) {
        return std::nullopt;
    }
    std::int64_t total = 0;
    std::int64_t most = 0;
    std::int64_t deepest = 0;
    std::vector<std::pair<const tinyxml2::XMLNode*, std::int64_t>> pending{{&document, 0}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        if (const tinyxml2::XMLElement* element = node->ToElement()) {
            std::int64_t attributes = 0;
            for (auto* a = element->FirstAttribute(); a; a = a->Next()) {
                ++attributes;
            }
            total += 1 + attributes;
            most = std::max(most, attributes);
            deepest = std::max(deepest, depth);
        }
        for (auto* child = node->FirstChild(); child; child = child->NextSibling()) {
            pending.emplace_back(child, depth + 1);
        }
    }
    return Counts{total, most, deepest};
}

// The shape's class as pinocchio's Python bindings name it, and its sizes as they give them.
py::tuple shapeOf(const coal::CollisionGeometry& geometry) {
    if (const auto* sphere = dynamic_cast<const coal::Sphere*>(&geometry)) {
        return py::make_tuple("Sphere", py::make_tuple(sphere->radius));
    }
    if (const auto* box = dynamic_cast<const coal::Box*>(&geometry)) {
        return py::make_tuple("Box", py::make_tuple(box->halfSide.x(), box->halfSide.y(), box->halfSide.z()));
    }
    if (const auto* cylinder = dynamic_cast<const coal::Cylinder*>(&geometry)) {
        return py::make_tuple("Cylinder", py::make_tuple(cylinder->radius, cylinder->halfLength));
    }
    if (const auto* capsule = dynamic_cast<const coal::Capsule*>(&geometry)) {
        return py::make_tuple("Capsule", py::make_tuple(capsule->radius, capsule->halfLength));
    }
    if (const auto* convex = dynamic_cast<const coal::ConvexBase*>(&geometry)) {
        return py::make_tuple("Convex", py::make_tuple(convex->num_points));
    }
    if (const auto* mesh = dynamic_cast<const coal::BVHModelBase*>(&geometry)) {
        return py::make_tuple("BVHModelOBBRSS", py::make_tuple(mesh->num_vertices, mesh->num_tris));
    }
    return py::make_tuple("other", py::tuple());
}

// The collision objects of the URDF at `urdf_path`, built as KinematicModel builds them.
py::list collisionObjects(const std::string& urdf_path, const std::string& package_dir) {
    using namespace calvix::kinematics;
    const UrdfDescription urdf = readUrdf(urdf_path, CollisionGeometry::kBuilt);
    const pinocchio::Model model = buildFixedBaseModel(urdf, urdf_path);
    const auto geometry = calvix::kinetree::buildCollisionGeometry(model, urdf, urdf_path, package_dir);
    py::list objects;
    for (const auto& object : geometry->geometryObjects) {
        const Eigen::Matrix4d placement = object.placement.toHomogeneousMatrix();
        py::list rows;
        for (Eigen::Index r = 0; r < 4; ++r) {
            rows.append(py::make_tuple(placement(r, 0), placement(r, 1), placement(r, 2), placement(r, 3)));
        }
        const auto& scale = object.meshScale;
        objects.append(py::make_tuple(object.name, object.parentJoint, object.parentFrame, py::tuple(rows),
                                      shapeOf(*object.geometry), object.meshPath,
                                      py::make_tuple(scale.x(), scale.y(), scale.z())));
    }
    return objects;
}

}  // namespace

PYBIND11_MODULE(_description_test_doubles, m) {
    m.doc() =
        "The description scan and tinyxml2 side by side, and the collision geometry a URDF builds, for tests only.";
    m.def(
        "scan",
        [](const py::bytes& data) {
            const calvix::kinematics::Markup markup = calvix::kinematics::scanMarkup(std::string(data));
            return py::make_tuple(markup.elementsAndAttributes, markup.mostAttributes, markup.deepestNesting,
                                  markup.complete);
        },
        py::arg("data"),
        "(elements and attributes, most attributes of a tag, deepest nesting, whether tinyxml2 would accept "
        "the text) as the description scan counts them in `data`.");
    m.def(
        "read", [](const py::bytes& data) { return readerCounts(std::string(data)); }, py::arg("data"),
        "(elements and attributes, most attributes of an element, deepest nesting) of the document tinyxml2 "
        "builds from `data`, or None when it refuses it.");
    m.def("collision_objects", &collisionObjects, py::arg("urdf_path"), py::arg("package_dir"),
          "The collision objects KinematicModel builds from the URDF: per object (name, parent joint, parent "
          "frame, placement rows, (shape class, sizes), mesh path, mesh scale).");
}
