#include "kinematics/srdf_pairs.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <tinyxml2.h>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kinematics/description_file.hpp"

namespace calvix::kinetree {

namespace {

std::pair<pinocchio::FrameIndex, pinocchio::FrameIndex> ordered(pinocchio::FrameIndex a, pinocchio::FrameIndex b) {
    return std::minmax(a, b);
}

}  // namespace

std::string readSrdf(const std::string& srdf_path) {
    // Opened once, so that a named pipe is read once; the file-system check goes first, for a
    // missing path or a name too long gives an error code there, and a folder would open.
    std::error_code error;
    const auto status = std::filesystem::status(srdf_path, error);
    std::ifstream stream;
    if (!error && status.type() != std::filesystem::file_type::directory) {
        stream.open(srdf_path, std::ios::binary);
    }
    if (!stream.is_open()) {
        throw std::invalid_argument(srdf_path + " does not seem to be a valid file.");
    }
    if (srdf_path.substr(srdf_path.find_last_of('.') + 1) != "srdf") {
        throw std::invalid_argument(srdf_path + " does not have the right extension.");
    }
    return kinematics::readDescription(stream, srdf_path);
}

void removeDisabledPairs(const pinocchio::Model& model, pinocchio::GeometryModel& geometry,
                         const std::string& srdf_text, const std::string& srdf_path) {
    // Walked as pinocchio's SRDF reader walks its tree, with the reader the URDF goes to and the
    // scan follows; what pinocchio's reader raised std::runtime_error for raises it here too.
    const auto refuse = [&](const std::string& why) {
        throw std::runtime_error(srdf_path + " is not a valid SRDF: " + why);
    };
    tinyxml2::XMLDocument document;
    if (document.Parse(srdf_text.c_str()) != tinyxml2::XML_SUCCESS) {
        refuse(document.ErrorStr());
    }
    const tinyxml2::XMLElement* robot = document.FirstChildElement("robot");
    if (robot == nullptr) {
        refuse("it has no robot element.");
    }

    // The link of each name is its first body frame, as the model's getBodyId finds it.
    std::unordered_map<std::string, pinocchio::FrameIndex> bodies;
    for (pinocchio::FrameIndex i = 0; i < model.frames.size(); ++i) {
        if (model.frames[i].type == pinocchio::BODY) {
            bodies.emplace(model.frames[i].name, i);
        }
    }
    std::set<std::pair<pinocchio::FrameIndex, pinocchio::FrameIndex>> disabled;
    for (auto* element = robot->FirstChildElement("disable_collisions"); element;
         element = element->NextSiblingElement("disable_collisions")) {
        const char* link1 = element->Attribute("link1");
        const char* link2 = element->Attribute("link2");
        if (link1 == nullptr || link2 == nullptr) {
            refuse("the disable_collisions element on line " + std::to_string(element->GetLineNum()) + " has no " +
                   (link1 == nullptr ? "link1" : "link2") + " attribute.");
        }
        const auto first = bodies.find(link1);
        const auto second = bodies.find(link2);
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
