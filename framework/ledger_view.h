#pragma once
// The base of the read-only views through which the balance program reads a
// sub-model (each sub-model's folder has its `*_ledger.h`): a view holds the
// model and no state of its own; a null view stands for a sub-model that is
// off.

template <typename Model>
class LedgerView {
public:
    LedgerView() = default;
    explicit LedgerView(Model* model) : M(model) {}
    explicit operator bool() const { return M != nullptr; }

protected:
    Model* M = nullptr;
};
