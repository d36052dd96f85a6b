import { createApp, h, nextTick } from 'vue'
import { describe, expect, it } from 'vitest'
import ModalFrame from './ModalFrame.vue'

describe('ModalFrame', () => {
  it('closes only on a press and a release both beside the box', async () => {
    const el = document.createElement('div')
    document.body.appendChild(el)
    let closes = 0
    const app = createApp({
      render: () => h(ModalFrame, { title: 'T', onClose: () => closes++ }, { default: () => h('p', { class: 'inside' }, 'x') }),
    })
    app.mount(el)
    await nextTick()
    const backdrop = el.querySelector('.backdrop')!
    const inside = el.querySelector('.inside')!
    const fire = (target: Element, type: string) => target.dispatchEvent(new MouseEvent(type, { bubbles: true }))
    // A drag from the box that ends on the backdrop, and a press on the
    // backdrop released in the box.
    fire(inside, 'mousedown')
    fire(backdrop, 'mouseup')
    fire(backdrop, 'mousedown')
    fire(inside, 'mouseup')
    expect(closes).toBe(0)
    fire(backdrop, 'mousedown')
    fire(backdrop, 'mouseup')
    expect(closes).toBe(1)
    app.unmount()
    el.remove()
  })
})
