// Mounting a card under jsdom for tests: its root element, the events it
// raised, and every Vue warning or error on the way.
import { createApp, h, nextTick, type Component } from 'vue'

export interface Mounted {
  el: HTMLElement
  events: [string, unknown[]][]
  problems: string[]
  unmount(): void
}

const eventNames = ['onOpenNote', 'onToggleItem', 'onInspect', 'onRefresh', 'onOpenDigest']

export function mountCard(component: Component, props: Record<string, unknown>): Mounted {
  const el = document.createElement('div')
  document.body.appendChild(el)
  const events: [string, unknown[]][] = []
  const problems: string[] = []
  const listeners = Object.fromEntries(eventNames.map((n) => [n, (...args: unknown[]) => events.push([n, args])]))
  const app = createApp({ render: () => h(component, { ...props, ...listeners }) })
  app.config.warnHandler = (msg) => problems.push(msg)
  app.config.errorHandler = (err) => problems.push(String(err))
  app.mount(el)
  return {
    el,
    events,
    problems,
    unmount: () => {
      app.unmount()
      el.remove()
    },
  }
}

/** Lets promises and Vue's updates settle. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 3; i++) {
    await Promise.resolve()
    await nextTick()
  }
}

export function buttonNamed(el: HTMLElement, text: string): HTMLButtonElement | undefined {
  return [...el.querySelectorAll('button')].find((b) => b.textContent?.trim() === text)
}
