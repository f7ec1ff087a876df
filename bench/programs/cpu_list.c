/* Linked-list benchmark program: a pool of nodes linked in a scrambled order, searched for
   keys, reversed and sorted by merging, the way record lists of a game are walked. */
#include "cpu_programs.h"

/* Links a static pool into a list whose neighbours lie far apart in memory, then probes it,
   reverses it, sorts it and checks the order. Nodes are only relinked, never copied or allocated,
   so each step must continue with the head the last one returned. */
typedef struct node {
  struct node* next;
  int key;
  int payload;
} node;

#define NODES 2000
static node pool[NODES];

static node* Build(unsigned seed) {
  node* head = 0;
  for (int i = 0; i < NODES; i++) {
    seed = seed * 1664525u + 1013904223u;
    /* 7919 shares no factor with 2000, so every slot is used exactly once: 0, 1919, 1838 and so
       on. A repeated slot would corrupt the links. */
    node* n = &pool[(i * 7919) % NODES];
    n->key = (int)(seed >> 20);
    n->payload = i;
    n->next = head;
    head = n;
  }
  return head;
}

static node* Find(node* list, int key) {
  while (list && list->key != key) list = list->next;
  return list;
}

static int Length(const node* list) {
  int count = 0;
  for (; list; list = list->next) count++;
  return count;
}

static node* Reverse(node* list) {
  node* done = 0;
  while (list) {
    node* next = list->next;
    list->next = done;
    done = list;
    list = next;
  }
  return done;
}

static node* Merge(node* a, node* b) {
  node head;
  node* tail = &head;
  while (a && b) {
    /* On equal keys the node from a goes first, which keeps the sort stable. */
    if (b->key < a->key) {
      tail->next = b;
      b = b->next;
    } else {
      tail->next = a;
      a = a->next;
    }
    tail = tail->next;
  }
  tail->next = a ? a : b;
  return head.next;
}

static node* MergeSort(node* list) {
  if (!list || !list->next) return list;
  node* slow = list;
  /* Starting one node ahead splits two nodes into one and one; otherwise the second half would be
     empty and the recursion would not end. */
  node* fast = list->next;
  while (fast && fast->next) {
    slow = slow->next;
    fast = fast->next->next;
  }
  node* second = slow->next;
  slow->next = 0;
  return Merge(MergeSort(list), MergeSort(second));
}

int CpuListProgram(void) {
  node* list = Build(99u);
  int found = 0;
  for (int probe = 0; probe < 200; probe++) {
    const node* hit = Find(list, (int)((unsigned)probe * 2654435761u >> 20));
    if (hit) found += hit->payload + 1;
  }
  /* Build leaves the newest node first. Reversing restores build order, so after the stable sort
     equal keys have rising payloads. */
  list = Reverse(list);
  list = MergeSort(list);
  int check = Length(list) * 31 + found;
  /* Keys are never negative, so -1 lies below the first one. */
  int previous = -1, ordered = 1, position = 0;
  for (const node* n = list; n; n = n->next, position++) {
    if (n->key < previous) ordered = 0;
    previous = n->key;
    check = check * 17 + (n->payload ^ position);
  }
  return check * 2 + ordered;
}
