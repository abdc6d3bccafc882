// First-in-first-out queue of integers and the breadth-first search of a bond
// graph given by its Laplacian. The queue owns its nodes.
#pragma once
#include <iosfwd>
#include <memory>
#include <vector>

namespace type_queue {

struct queue_node_type {
  std::unique_ptr<queue_node_type> next;
  int val = 0;
};

struct queue_type {
  std::unique_ptr<queue_node_type> front;
  queue_node_type* rear = nullptr;
};

void initqueue(queue_type& q);
bool queueempty(const queue_type& q);
void enqueue(queue_type& q, int value);
// The caller tests queueempty first; an empty queue leaves value unchanged.
void dequeue(queue_type& q, int& value);
void destroyqueue(queue_type& q);
// One value per free-format line, from `first` to the end of its chain.
void print_queue(const queue_node_type* first, std::ostream& out);
// visited[k] is true exactly for the atoms of the component that holds `start`
// (0-based); an edge is an off-diagonal Laplacian entry of -1.
void bfs_search(const std::vector<std::vector<double>>& lapmat, std::vector<bool>& visited, int start);

}  // namespace type_queue
