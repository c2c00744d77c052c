// A singly linked list of nodes allocated with new, latest first, that
// deletes what it still holds when it goes. The host side keeps its strings,
// variables, AtExit functions and frames in these: its Windows build has no
// standard library to take a container from. A node type has a `Node* next`
// member and frees what it owns in its destructor.
#pragma once

namespace varkel::abi {

template <typename Node>
class NodeList {
 public:
  NodeList() = default;
  NodeList(const NodeList&) = delete;
  NodeList& operator=(const NodeList&) = delete;
  ~NodeList() { Clear(); }

  Node* first() const { return head_; }
  bool empty() const { return head_ == nullptr; }

  // Takes over `node`, which becomes the first; returns it.
  Node* Push(Node* node) {
    node->next = head_;
    head_ = node;
    return node;
  }
  // Unlinks the first node and hands it to the caller; null when empty.
  Node* Pop() {
    Node* node = head_;
    if (node) head_ = node->next;
    return node;
  }
  // Deletes every node `dead` holds for, keeping the others in order.
  template <typename Predicate>
  void DeleteIf(Predicate dead) {
    for (Node** link = &head_; *link;) {
      Node* node = *link;
      if (dead(*node)) {
        *link = node->next;
        delete node;
      } else {
        link = &node->next;
      }
    }
  }
  void Clear() {
    while (Node* node = Pop()) delete node;
  }

 private:
  Node* head_ = nullptr;
};

}  // namespace varkel::abi
