#pragma once

namespace orq {

class Repository;

// The object store of a repository, as bulk operations address it.
class DataModel {
public:
    explicit DataModel(Repository& repository) : repository_(&repository) {}
    Repository& repository() const { return *repository_; }

private:
    Repository* repository_;
};

}  // namespace orq
