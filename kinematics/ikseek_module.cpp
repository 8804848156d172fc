/*
 * Exposes the two inverse kinematics solvers to Python as the module ikseek, together with the
 * SolveProfiledResult type, whose fields are bound read-only. A single template, bindSolver, gives
 * each solver class the same constructor, solve calls, getters, setters and repr. The per-class
 * differences are carried in a SolverDocs. The constructor reads the URDF with the interpreter
 * lock released and builds the solver once the lock is back. solve and solve_profiled run wholly
 * without the lock.
 */
#include <pybind11/eigen.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>

#include "core/numpy_conversions.hpp"
#include "core/released_interpreter_lock.hpp"
#include "kinematics/solvers.hpp"

namespace py = pybind11;
using calvix::ikseek::ClikSolver;
using calvix::ikseek::MultiStartClikSolver;
using calvix::ikseek::SolveProfiledResult;

namespace {

// The per-class strings bindSolver needs: the Python class name, which also starts the repr, and
// the docstrings of solve and solve_profiled.
struct SolverDocs {
    const char* pythonName;
    const char* solve;
    const char* solveProfiled;
};

// Both solvers share one Python surface; the base class stays unregistered, so each gets its own copy.
template <typename Solver>
void bindSolver(py::module_& m, const SolverDocs& docs) {
    py::class_<Solver> cls(m, docs.pythonName);
    // package_dir is kept in the Python signature but never read here. Only Solver::readUrdf runs
    // without the interpreter lock, so a slow file does not stall other Python threads. The solver
    // is then built under the lock from that description, with the tuning arguments passed through
    // unchanged. A timeout of None reaches C++ as an empty std::optional.
    cls.def(py::init([](const std::string& urdf_path, const std::string& /*package_dir*/, const std::string& frame_name,
                        double eps, int it_max, double dt, double damp, std::optional<double> timeout, bool verbose) {
                auto urdf = calvix::withoutInterpreterLock([&] { return Solver::readUrdf(urdf_path); });
                return std::make_unique<Solver>(urdf, urdf_path, frame_name, eps, it_max, dt, damp, timeout, verbose);
            }),
            py::arg("urdf_path"), py::arg("package_dir"), py::arg("frame_name"), py::arg("eps") = 1e-9,
            py::arg("it_max") = 10000, py::arg("dt") = 0.75, py::arg("damp") = 1e-12,
            py::arg("timeout") = py::none(), py::arg("verbose") = false);
    // The call guard drops the interpreter lock after the arguments are converted and takes it
    // back before the result is converted; q_init may be None.
    cls.def("solve", &Solver::solve, py::arg("target_pose"), py::arg("q_init") = py::none(), docs.solve,
            py::call_guard<calvix::ReleasedInterpreterLock>());
    cls.def("solve_profiled", &Solver::solveProfiled, py::arg("target_pose"), py::arg("q_init") = py::none(),
            docs.solveProfiled, py::call_guard<calvix::ReleasedInterpreterLock>());
    // Base-class members bound here take the receiver as `Solver`, so the two classes stay unrelated.
    cls.def("nq", &Solver::nq);
    cls.def("nv", &Solver::nv);
    cls.def("neutral_configuration", &Solver::neutralConfiguration);
    cls.def("random_configuration", &Solver::randomConfiguration);
    // The limit getters return references; the default policy copies them into new arrays.
    cls.def("lower_position_limits", &Solver::lowerPositionLimits);
    cls.def("upper_position_limits", &Solver::upperPositionLimits);
    cls.def("set_eps", &Solver::setEps, py::arg("eps"));
    cls.def("set_it_max", &Solver::setItMax, py::arg("it_max"));
    cls.def("set_dt", &Solver::setDt, py::arg("dt"));
    cls.def("set_damp", &Solver::setDamp, py::arg("damp"));
    cls.def("set_timeout", &Solver::setTimeout, py::arg("timeout"));
    cls.def("set_verbose", &Solver::setVerbose, py::arg("verbose"));
    cls.def("set_joint_limits", &Solver::setJointLimits, py::arg("lower"), py::arg("upper"));
    // Built once per class and captured by value, so each repr only appends nq. For example, a
    // six-coordinate ClikSolver prints <ikseek.ClikSolver nq=6>.
    const std::string reprPrefix = std::string("<ikseek.") + docs.pythonName + " nq=";
    cls.def("__repr__",
            [reprPrefix](const Solver& solver) { return reprPrefix + std::to_string(solver.nq()) + ">"; });
}

}  // namespace

PYBIND11_MODULE(ikseek, m) {
    m.doc() = "C++ inverse kinematics solvers using a damped least-squares Jacobian, based on pinocchio.";

    py::class_<SolveProfiledResult> result(m, "SolveProfiledResult");
    result.def_readonly("q", &SolveProfiledResult::q);
    result.def_readonly("converged", &SolveProfiledResult::converged);
    result.def_readonly("total_s", &SolveProfiledResult::total_s);
    result.def_readonly("num_seeds_tried", &SolveProfiledResult::num_seeds_tried);
    result.def_readonly("seed_times_s", &SolveProfiledResult::seed_times_s);
    result.def_readonly("seed_iterations", &SolveProfiledResult::seed_iterations);
    result.def_readonly("seed_converged", &SolveProfiledResult::seed_converged);
    result.def_readonly("winning_seed_index", &SolveProfiledResult::winning_seed_index);
    result.def_readonly("pose_se3_error_vector", &SolveProfiledResult::pose_se3_error_vector);
    result.def_readonly("linear_error_m", &SolveProfiledResult::linear_error_m);
    result.def_readonly("angular_error_rad_vec", &SolveProfiledResult::angular_error_rad_vec);
    result.def_readonly("linear_error_norm_meters", &SolveProfiledResult::linear_error_norm_meters);
    result.def_readonly("angular_error_norm_rad", &SolveProfiledResult::angular_error_norm_rad);
    // The booleans are spelled as Python spells them. std::to_string gives total_s six decimals,
    // for example total_s=0.012345.
    result.def("__repr__", [](const SolveProfiledResult& r) {
        return std::string("<ikseek.SolveProfiledResult converged=") + (r.converged ? "True" : "False") +
               " seeds=" + std::to_string(r.num_seeds_tried) + " total_s=" + std::to_string(r.total_s) + ">";
    });

    // Each solver gets a class object of its own; only the strings differ between the two.
    bindSolver<ClikSolver>(m, {"ClikSolver", "Solve IK from a single seed. Throws RuntimeError on failure.",
                               "Solve IK from a single seed with profiling data."});
    bindSolver<MultiStartClikSolver>(
        m, {"MultiStartClikSolver", "Solve IK with multiple random restarts. Throws RuntimeError on timeout.",
            "Solve IK with multiple random restarts and profiling data."});
    calvix::bindings::prepareNumpyConversions();
}
