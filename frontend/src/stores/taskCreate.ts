import { defineStore } from 'pinia'
import { ref } from 'vue'

export type FormKind = 'task' | 'event'

/** The task and event dialog that can be opened from anywhere. */
export const useTaskCreateStore = defineStore('taskCreate', () => {
  const open = ref(false)
  const kind = ref<FormKind>('task')
  function show(which: FormKind = 'task'): void {
    kind.value = which
    open.value = true
  }
  return { open, kind, show, close: () => (open.value = false) }
})
