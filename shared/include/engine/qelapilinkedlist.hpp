// LinkedList_cl: the doubly linked list of the entity-class variable lists and of the entity-class
// registry. Nodes hold (next, previous, value) and come from the base library's debug allocator;
// new values are appended at the tail. The list does not own what its values point at.
//
// Besides the ends, the list keeps a cursor on the node last reached by position, so that walking
// the list by increasing position (GetAt(0), GetAt(1), ...) costs one step per call instead of a
// walk from the head each time.
#pragma once

#include <kesto/kestomemory.hpp>

#include <new>

template <class T>
class LinkedList_cl
{
public:
    struct Node
    {
        Node* next;
        Node* previous;
        T value;
    };

    LinkedList_cl() = default;
    ~LinkedList_cl() { RemoveAll(); }
    LinkedList_cl(const LinkedList_cl&) = delete;
    LinkedList_cl& operator=(const LinkedList_cl&) = delete;

    // Appends at the tail; null when no node could be allocated (the list is unchanged).
    Node* Append(const T& value)
    {
        void* memory = KestoAlloc_dbg(sizeof(Node), __FILE__, __LINE__);
        if (!memory)
            return nullptr;
        Node* node = new (memory) Node{nullptr, m_pTail, value};
        if (m_pTail)
            m_pTail->next = node;
        else
            m_pHead = node;
        m_pTail = node;
        ++m_iCount;
        return node;
    }

    // Unlinks and frees a node of this list.
    void Remove(Node* node)
    {
        if (!node)
            return;
        if (node->previous)
            node->previous->next = node->next;
        else
            m_pHead = node->next;
        if (node->next)
            node->next->previous = node->previous;
        else
            m_pTail = node->previous;
        --m_iCount;
        ForgetCursor();
        node->~Node();
        KestoDealloc_dbg(node);
    }

    // Frees every node; the values are left alone.
    void RemoveAll()
    {
        Node* node = m_pHead;
        while (node)
        {
            Node* next = node->next;
            node->~Node();
            KestoDealloc_dbg(node);
            node = next;
        }
        m_pHead = m_pTail = nullptr;
        m_iCount = 0;
        ForgetCursor();
    }

    // The first node holding `value`, or null.
    Node* Find(const T& value) const
    {
        for (Node* node = m_pHead; node; node = node->next)
            if (node->value == value)
                return node;
        return nullptr;
    }

    // The node at 0-based `index`, null outside the list.
    Node* GetAt(int index)
    {
        if (index < 0 || index >= m_iCount)
            return nullptr;
        if (!m_pCursor || index < m_iCursorIndex / 2)
        {
            m_pCursor = m_pHead;
            m_iCursorIndex = 0;
        }
        while (m_iCursorIndex < index)
        {
            m_pCursor = m_pCursor->next;
            ++m_iCursorIndex;
        }
        while (m_iCursorIndex > index)
        {
            m_pCursor = m_pCursor->previous;
            --m_iCursorIndex;
        }
        return m_pCursor;
    }

    Node* GetHead() const { return m_pHead; }
    Node* GetTail() const { return m_pTail; }
    int GetCount() const { return m_iCount; }
    bool IsEmpty() const { return m_iCount == 0; }

    // Lists come from the debug allocator as well (the registry and the class variable lists are
    // allocated on first use).
    static LinkedList_cl* Create()
    {
        void* memory = KestoAlloc_dbg(sizeof(LinkedList_cl), __FILE__, __LINE__);
        return memory ? new (memory) LinkedList_cl : nullptr;
    }
    static void Destroy(LinkedList_cl* list)
    {
        if (!list)
            return;
        list->~LinkedList_cl();
        KestoDealloc_dbg(list);
    }

private:
    void ForgetCursor()
    {
        m_pCursor = nullptr;
        m_iCursorIndex = 0;
    }

    Node* m_pTail = nullptr;
    Node* m_pCursor = nullptr;
    Node* m_pHead = nullptr;
    int m_iCount = 0;
    int m_iCursorIndex = 0; // position of m_pCursor when it is set
};
