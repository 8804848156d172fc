#include "kinematics/urdf_model.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <pinocchio/parsers/urdf.hpp>
#include <sstream>
#include <stdexcept>
#include <tinyxml2.h>
#include <unordered_map>
#include <urdf_parser/urdf_parser.h>
#include <utility>
#include <vector>

#include "kinematics/description_file.hpp"
#include "kinematics/parser_messages.hpp"

namespace calvix::kinematics {

namespace {

struct UrdfSize {
    std::int64_t treeDepth = 0;
    std::int64_t links = 0;
    std::int64_t degreesOfFreedom = 0;
    std::int64_t collisionObjects = 0;
    std::int64_t collisionPairs = 0;
    // The first link named as the child of a second joint; empty when there is none.
    std::string linkWithTwoParents;
    std::vector<std::pair<std::string, std::int64_t>> collisionElements;
};

std::int64_t velocityVariables(const char* joint_type) {
    if (joint_type == nullptr || std::strcmp(joint_type, "fixed") == 0) {
        return 0;
    }
    if (std::strcmp(joint_type, "floating") == 0) {
        return 6;
    }
    if (std::strcmp(joint_type, "planar") == 0) {
        return 3;
    }
    return 1;  // revolute, continuous, prismatic (an unknown type is the parser's to refuse)
}

// Sizes what the URDF describes from its XML alone, without recursion: the link tree is walked with
// a stack of its own. Empty when the document has no robot element; pinocchio's parser then refuses
// it in its own words.
std::optional<UrdfSize> measureUrdf(const tinyxml2::XMLDocument& document) {
    const tinyxml2::XMLElement* robot = document.FirstChildElement("robot");
    if (robot == nullptr) {
        return std::nullopt;
    }

    struct Link {
        const char* name = nullptr;
        std::int64_t collisions = 0;
        std::vector<std::pair<std::size_t, bool>> children;  // child link, joint moves
        bool hasParent = false;
    };
    UrdfSize size;
    std::vector<Link> links;
    std::unordered_map<std::string, std::size_t> linkIndex;
    for (auto* link = robot->FirstChildElement("link"); link; link = link->NextSiblingElement("link")) {
        const char* name = link->Attribute("name");
        if (name == nullptr || !linkIndex.emplace(name, links.size()).second) {
            continue;
        }
        Link entry{name, 0, {}, false};
        for (auto* c = link->FirstChildElement("collision"); c; c = c->NextSiblingElement("collision")) {
            ++entry.collisions;
        }
        size.collisionObjects += entry.collisions;
        if (entry.collisions > 0) {
            size.collisionElements.emplace_back(name, entry.collisions);
        }
        links.push_back(std::move(entry));
    }
    size.links = static_cast<std::int64_t>(links.size());
    auto linkNamed = [&](const tinyxml2::XMLElement* joint, const char* role) -> std::optional<std::size_t> {
        const tinyxml2::XMLElement* element = joint->FirstChildElement(role);
        const char* name = element ? element->Attribute("link") : nullptr;
        const auto found = name ? linkIndex.find(name) : linkIndex.end();
        return found == linkIndex.end() ? std::nullopt : std::optional<std::size_t>(found->second);
    };
    for (auto* joint = robot->FirstChildElement("joint"); joint; joint = joint->NextSiblingElement("joint")) {
        const std::int64_t variables = velocityVariables(joint->Attribute("type"));
        size.degreesOfFreedom += variables;
        const auto parent = linkNamed(joint, "parent");
        const auto child = linkNamed(joint, "child");
        if (parent && child) {
            links[*parent].children.emplace_back(*child, variables > 0);
            if (links[*child].hasParent && size.linkWithTwoParents.empty()) {
                size.linkWithTwoParents = links[*child].name;
            }
            links[*child].hasParent = true;
        }
    }

    // Collision objects group by the moving joint that carries them; the collision geometry pairs
    // every two objects of different groups.
    struct Visit {
        std::size_t link;
        std::int64_t depth;
        std::size_t group;
    };
    std::vector<std::int64_t> groupObjects(1, 0);  // group 0: fixed to the world
    std::vector<bool> visited(links.size(), false);
    std::vector<Visit> pending;
    for (std::size_t i = 0; i < links.size(); ++i) {
        if (!links[i].hasParent) {
            pending.push_back({i, 1, 0});
        }
    }
    while (!pending.empty()) {
        const Visit visit = pending.back();
        pending.pop_back();
        if (visited[visit.link]) {
            continue;
        }
        visited[visit.link] = true;
        size.treeDepth = std::max(size.treeDepth, visit.depth);
        groupObjects[visit.group] += links[visit.link].collisions;
        for (const auto& [child, moves] : links[visit.link].children) {
            std::size_t group = visit.group;
            if (moves) {
                group = groupObjects.size();
                groupObjects.push_back(0);
            }
            pending.push_back({child, visit.depth + 1, group});
        }
    }
    std::int64_t objects = 0;
    std::int64_t sameGroupPairs = 0;
    for (const std::int64_t n : groupObjects) {
        objects += n;
        sameGroupPairs += n * (n - 1) / 2;
    }
    size.collisionPairs = objects * (objects - 1) / 2 - sameGroupPairs;
    return size;
}

// Returns the collision elements counted per link (none when the document has no robot element).
std::vector<std::pair<std::string, std::int64_t>> refuseUnsafeUrdf(const tinyxml2::XMLDocument& document,
                                                                   const std::string& urdf_path,
                                                                   CollisionGeometry collision) {
    std::optional<UrdfSize> size = measureUrdf(document);
    if (!size) {
        return {};
    }
    // pinocchio's tree walk follows every joint: it would build such a link, and all below it, once
    // per parent, and a loop back up the tree never ends.
    if (!size->linkWithTwoParents.empty()) {
        throw std::invalid_argument(urdf_path + " is not a valid URDF: link '" + size->linkWithTwoParents +
                                    "' has more than one parent joint.");
    }
    const auto refuse = [&](const std::string& what, std::int64_t value, std::int64_t bound, const char* unit) {
        refuseTooLarge(urdf_path, what, value, bound, unit);
    };
    if (size->treeDepth > kMaxLinkTreeDepth) {
        refuse("its link tree is ", size->treeDepth, kMaxLinkTreeDepth, " links deep");
    }
    if (size->links > kMaxLinks) {
        refuse("it has ", size->links, kMaxLinks, " links");
    }
    if (size->degreesOfFreedom > kMaxDegreesOfFreedom) {
        refuse("it has ", size->degreesOfFreedom, kMaxDegreesOfFreedom, " degrees of freedom");
    }
    if (collision == CollisionGeometry::kSkipped) {
        return {};
    }
    if (size->collisionObjects > kMaxCollisionObjects) {
        refuse("it has ", size->collisionObjects, kMaxCollisionObjects, " collision objects");
    }
    if (size->collisionPairs > kMaxCollisionPairs) {
        refuse("its collision geometry makes ", size->collisionPairs, kMaxCollisionPairs, " collision pairs");
    }
    return std::move(size->collisionElements);
}

// pinocchio draws a random configuration as lower + ((upper - lower) * rand()) / RAND_MAX: limits given
// finite but so far apart that their span times RAND_MAX passes the largest double would give
// infinities. Infinite limits are pinocchio's own mark of a joint that has none (free-flyer and planar
// translations), and it refuses to draw those.
void refuseUnboundedSpans(const pinocchio::Model& model, const std::string& urdf_path) {
    const double drawable = std::numeric_limits<double>::max() / RAND_MAX;
    for (pinocchio::JointIndex joint = 1; joint < model.joints.size(); ++joint) {
        const auto first = model.joints[joint].idx_q();
        for (auto i = first; i < first + model.joints[joint].nq(); ++i) {
            const double lower = model.lowerPositionLimit[i];
            const double upper = model.upperPositionLimit[i];
            if (std::isfinite(lower) && std::isfinite(upper) &&
                !std::isfinite((upper - lower) * static_cast<double>(RAND_MAX))) {
                std::ostringstream message;
                message << urdf_path << " is not a valid URDF: the position limits of joint '" << model.names[joint]
                        << "', from " << lower << " to " << upper << ", span more than " << drawable
                        << ", too far apart to draw a configuration between them.";
                throw std::invalid_argument(message.str());
            }
        }
    }
}

}  // namespace

void refuseNulCharacter(const std::string& path, const char* argument) {
    if (path.find('\0') != std::string::npos) {
        throw std::invalid_argument(std::string(argument) + " must not contain a NUL character.");
    }
}

UrdfDescription readUrdf(const std::string& urdf_path, CollisionGeometry collision) {
    refuseNulCharacter(urdf_path, "urdf_path");
    std::optional<std::string> text = readDescription(urdf_path);
    if (!text) {
        throw std::invalid_argument("The file " + urdf_path + " does not contain a valid URDF model.");
    }
    // Text that tinyxml2 refuses is left to the URDF parser, which refuses it in its own words.
    tinyxml2::XMLDocument document;
    if (document.Parse(text->c_str()) != tinyxml2::XML_SUCCESS) {
        return UrdfDescription{std::move(*text), {}, {}};
    }
    auto collisionElements = refuseUnsafeUrdf(document, urdf_path, collision);
    // The robot element the URDF parser reads; without one the parser refuses the file.
    const tinyxml2::XMLElement* robot = document.FirstChildElement("robot");
    std::string plainText =
        collision == CollisionGeometry::kBuilt && robot != nullptr ? plainXml(*robot) : std::string();
    return UrdfDescription{std::move(*text), std::move(collisionElements), std::move(plainText)};
}

pinocchio::Model buildFixedBaseModel(const UrdfDescription& urdf, const std::string& urdf_path) {
    // Parsed here rather than by pinocchio's buildModelFromXML, so that a refusal names the file as
    // pinocchio's file reader does.
    ParserMessages messages;
    const ::urdf::ModelInterfaceSharedPtr tree = ::urdf::parseURDF(urdf.text);
    if (!tree) {
        throw std::invalid_argument("The file " + urdf_path + " does not contain a valid URDF model." +
                                    messages.reason());
    }
    pinocchio::Model model;
    pinocchio::urdf::buildModel(tree, model, /*verbose=*/false, /*mimic=*/false);
    refuseUnboundedSpans(model, urdf_path);
    return model;
}

bool hasFrameNamed(const pinocchio::Model& model, const std::string& name) {
    for (const auto& frame : model.frames) {
        if (frame.name == name) {
            return true;
        }
    }
    return false;
}

bool strictlyWithinLimits(const Eigen::VectorXd& q, const Eigen::VectorXd& lower, const Eigen::VectorXd& upper) {
    if (q.size() != lower.size() || q.size() != upper.size()) {
        throw std::invalid_argument("Joint vector must have size " + std::to_string(lower.size()) + ", got " +
                                    std::to_string(q.size()));
    }
    for (Eigen::Index i = 0; i < q.size(); ++i) {
        if (!(lower[i] < q[i]) || !(q[i] < upper[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace calvix::kinematics
