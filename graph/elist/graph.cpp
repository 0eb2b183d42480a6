/*
 * Wraps a cbgc graph and forwards each operation to it. The wrapper's lock guards only the pointer
 * u_, so even calls that change the wrapped graph take it as readers; that graph does its own
 * locking. Compress, Merge and Split can replace u_, and do so under the writer lock, but only
 * with a graph that has no cliques; a result with cliques is handed to the caller as it is.
 */
#include "graph/elist/graph.h"

#include <mutex>

namespace graph::elist {

// Both factories create the object in a shared_ptr, which shared_from_this in Adopt, Merge and
// Split needs.
std::shared_ptr<Graph> Graph::New(const std::vector<Option>& options) {
  auto g = std::make_shared<Graph>(Passkey{}, cbgc::NewGraph());
  for (const auto& option : options) option(*g);
  return g;
}

std::shared_ptr<Graph> Graph::Wrap(std::shared_ptr<cbgc::Graph> wrapped) {
  return std::make_shared<Graph>(Passkey{}, std::move(wrapped));
}

// The caller gets shared ownership, so the returned graph stays alive even if this wrapper later
// takes on another one.
std::shared_ptr<cbgc::Graph> Graph::Wrapped() const {
  platform::concurrency::ReaderLock lock(mu_);
  return u_;
}

void Graph::AddDuplicate(const std::string& original, const std::string& duplicate,
                         const std::string& group) {
  platform::concurrency::ReaderLock lock(mu_);
  u_->AddDuplicate(original, duplicate, group);
}

void Graph::AddEdge(const std::string& a, const std::string& b, const std::string& rule_id,
                    uint8_t score) {
  platform::concurrency::ReaderLock lock(mu_);
  u_->AddEdge(a, b, rule_id, score);
}

void Graph::AddEdges(const std::vector<EdgeSpec>& edges) {
  platform::concurrency::ReaderLock lock(mu_);
  u_->AddEdges(edges);
}

void Graph::AddNodes(const std::vector<std::string>& ids) {
  platform::concurrency::ReaderLock lock(mu_);
  u_->AddNodes(ids);
}

std::vector<std::vector<std::string>> Graph::ConnectedComponents() const {
  platform::concurrency::ReaderLock lock(mu_);
  return u_->ConnectedComponents();
}

DuplicateMap Graph::Duplicates() const {
  platform::concurrency::ReaderLock lock(mu_);
  return u_->Duplicates();
}

EdgeList Graph::Edges() const {
  platform::concurrency::ReaderLock lock(mu_);
  return u_->EdgesN(-1);
}

EdgeList Graph::EdgesN(int64_t n) const {
  platform::concurrency::ReaderLock lock(mu_);
  return u_->EdgesN(n);
}

bool Graph::HasNode(const std::string& id) const {
  platform::concurrency::ReaderLock lock(mu_);
  return u_->HasNode(id);
}

size_t Graph::NodeCount() const {
  platform::concurrency::ReaderLock lock(mu_);
  return u_->NodeCount();
}

std::vector<std::string> Graph::Nodes() const {
  platform::concurrency::ReaderLock lock(mu_);
  return u_->Nodes();
}

int64_t Graph::RemoveEdges(const std::string& a, const std::string& b) {
  platform::concurrency::ReaderLock lock(mu_);
  return u_->RemoveEdges(a, b);
}

RemoveNodesResult Graph::RemoveNodes(const RulesPerGroup& rules_per_group,
                                     const std::vector<std::string>& ids) {
  platform::concurrency::ReaderLock lock(mu_);
  return u_->RemoveNodes(rules_per_group, ids);
}

// The address of the wrapped graph serves as identity, so two wrappers around the same graph
// compare equal in Merge. The pointer owns nothing.
const graph::Graph* Graph::Self() const {
  platform::concurrency::ReaderLock lock(mu_);
  return u_.get();
}

// Must be called without mu_ held, because it takes the writer lock. Either this object takes over
// the result and returns itself, or the result goes back unchanged and u_ stays as it was.
std::shared_ptr<graph::Graph> Graph::Adopt(std::shared_ptr<graph::Graph> result) {
  auto compressed = std::dynamic_pointer_cast<cbgc::Graph>(result);
  if (!compressed || compressed->HasCliques()) return result;
  platform::concurrency::WriterLock lock(mu_);
  u_ = std::move(compressed);
  return shared_from_this();
}

std::shared_ptr<graph::Graph> Graph::Compress() {
  std::shared_ptr<graph::Graph> result;
  {
    // The inner scope releases the reader lock before Adopt asks for the writer lock; holding both
    // on one thread would block forever.
    platform::concurrency::ReaderLock lock(mu_);
    result = u_->Compress();
  }
  return Adopt(std::move(result));
}

std::shared_ptr<graph::Graph> Graph::Merge(const graph::Graph& other) {
  // Asked before any lock is held: other may be this graph or hold it, and asking it then would
  // take this graph's lock a second time.
  if (other.Self() == Self()) return shared_from_this();
  std::shared_ptr<graph::Graph> result;
  {
    platform::concurrency::ReaderLock lock(mu_);
    result = u_->Merge(other);
  }
  return Adopt(std::move(result));
}

std::vector<std::shared_ptr<graph::Graph>> Graph::Split() {
  std::vector<std::shared_ptr<graph::Graph>> parts;
  {
    platform::concurrency::ReaderLock lock(mu_);
    parts = u_->Split();
  }
  // The first part follows the same rule as Adopt: without cliques it becomes this object's graph
  // and this object takes its place in the list. Otherwise the part stays bare and u_ keeps its
  // graph.
  auto first = std::dynamic_pointer_cast<cbgc::Graph>(parts.front());
  if (first && !first->HasCliques()) {
    platform::concurrency::WriterLock lock(mu_);
    u_ = std::move(first);
    parts.front() = shared_from_this();
  }
  for (size_t i = 1; i < parts.size(); ++i) {
    auto part = std::dynamic_pointer_cast<cbgc::Graph>(parts[i]);
    // The other parts get new wrappers of their own, again only when they have no cliques, so the
    // returned list can mix wrapped and bare graphs.
    if (part && !part->HasCliques()) parts[i] = Wrap(std::move(part));
  }
  return parts;
}

}  // namespace graph::elist
