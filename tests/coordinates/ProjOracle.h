// PROJ as the independent oracle of the coordinate tests.
#pragma once

#include <proj.h>

#include <string>

// One PROJ operation given as a proj-string; angles in and out are radians.
class ProjOp {
public:
    explicit ProjOp(const std::string& definition)
        : ctx_(proj_context_create()), op_(proj_create(ctx_, definition.c_str())) {}
    ~ProjOp() {
        if (op_) proj_destroy(op_);
        proj_context_destroy(ctx_);
    }
    ProjOp(const ProjOp&) = delete;
    ProjOp& operator=(const ProjOp&) = delete;

    bool ok() const { return op_ != nullptr; }
    PJ_COORD fwd(double a, double b, double c = 0.0) const { return run(PJ_FWD, a, b, c); }
    PJ_COORD inv(double a, double b, double c = 0.0) const { return run(PJ_INV, a, b, c); }

private:
    PJ_COORD run(PJ_DIRECTION dir, double a, double b, double c) const {
        return proj_trans(op_, dir, proj_coord(a, b, c, 0.0));
    }
    PJ_CONTEXT* ctx_;
    PJ* op_;
};
