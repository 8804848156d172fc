#include "kinematics/srdf_pairs.hpp"

#include <algorithm>
#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kinematics/description_file.hpp"

namespace calvix::kinetree {

namespace {

// False, rather than a file-system error, for a path that is missing, too long, not a regular file
// or not readable.
bool isReadableFile(const std::string& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && std::ifstream(path).is_open();
}

std::pair<pinocchio::FrameIndex, pinocchio::FrameIndex> ordered(pinocchio::FrameIndex a, pinocchio::FrameIndex b) {
    return std::minmax(a, b);
}

}  // namespace

std::string readSrdf(const std::string& srdf_path) {
    const std::string notAFile = srdf_path + " does not seem to be a valid file.";
    if (!isReadableFile(srdf_path)) {
        throw std::invalid_argument(notAFile);
    }
    if (srdf_path.substr(srdf_path.find_last_of('.') + 1) != "srdf") {
        throw std::invalid_argument(srdf_path + " does not have the right extension.");
    }
    std::optional<std::string> text = kinematics::readDescription(srdf_path, kinematics::XmlReader::kBoostPropertyTree);
    if (!text) {
        throw std::invalid_argument(notAFile);
    }
    return std::move(*text);
}

void removeDisabledPairs(const pinocchio::Model& model, pinocchio::GeometryModel& geometry,
                         const std::string& srdf_text) {
    // Read and walked as pinocchio's SRDF reader does, so that a faulty file fails in its words.
    boost::property_tree::ptree tree;
    std::istringstream stream(srdf_text);
    boost::property_tree::read_xml(stream, tree);

    // The link of each name is its first body frame, as the model's getBodyId finds it.
    std::unordered_map<std::string, pinocchio::FrameIndex> bodies;
    for (pinocchio::FrameIndex i = 0; i < model.frames.size(); ++i) {
        if (model.frames[i].type == pinocchio::BODY) {
            bodies.emplace(model.frames[i].name, i);
        }
    }
    std::set<std::pair<pinocchio::FrameIndex, pinocchio::FrameIndex>> disabled;
    for (const auto& [tag, element] : tree.get_child("robot")) {
        if (tag != "disable_collisions") {
            continue;
        }
        const auto first = bodies.find(element.get<std::string>("<xmlattr>.link1"));
        const auto second = bodies.find(element.get<std::string>("<xmlattr>.link2"));
        if (first != bodies.end() && second != bodies.end() && first->second != second->second) {
            disabled.insert(ordered(first->second, second->second));
        }
    }
    if (disabled.empty()) {
        return;
    }

    std::vector<pinocchio::CollisionPair> kept;
    kept.reserve(geometry.collisionPairs.size());
    for (const auto& pair : geometry.collisionPairs) {
        const auto frames = ordered(geometry.geometryObjects[pair.first].parentFrame,
                                    geometry.geometryObjects[pair.second].parentFrame);
        if (disabled.count(frames) == 0) {
            kept.push_back(pair);
        }
    }
    geometry.removeAllCollisionPairs();
    for (const auto& pair : kept) {
        geometry.addCollisionPair(pair);
    }
}

}  // namespace calvix::kinetree
