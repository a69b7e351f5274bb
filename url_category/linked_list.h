/*
 * linked_list.h - appending at the tail of the service's singly linked
 * records (db_rule, profile_action, lookup_db): each list keeps the order of
 * the configuration lines that built it.  The lists are short and built once,
 * while the configuration is read, so the walk to the tail costs nothing that
 * counts.
 */
#ifndef URL_CATEGORY_LINKED_LIST_H
#define URL_CATEGORY_LINKED_LIST_H

/* Links `node` after the last record of the list that *head begins (or makes it the
 * head of an empty list); its next becomes null. */
template <typename Node>
void list_append(Node **head, Node *node)
{
    node->next = nullptr;
    while (*head)
        head = &(*head)->next;
    *head = node;
}

#endif
